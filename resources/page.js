// The reader's side of every book page. It runs at document start in every
// frame, inside the reader's own script world: the page's scripts share the
// DOM with it but cannot see the bridge, so they cannot post messages in the
// reader's name. Messages are small objects with a `type`.
(function () {
    'use strict';
    const handlers = window.webkit && window.webkit.messageHandlers;
    const bridge = handlers && handlers.folioquay;
    if (!bridge)
        return;
    const post = (message) => bridge.postMessage(message);

    // The top-level document's completion comes from the view's own load
    // events; frames have none there, so each frame reports its own, after
    // its load event, as frames complete before the document that holds them.
    if (window !== window.top) {
        window.addEventListener('load', () => post({type: 'documentComplete', url: location.href}));
    }
})();
