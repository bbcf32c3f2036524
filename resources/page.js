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

    // Where the document is scrolled to, for the reader to keep: told a
    // moment after the scrolling stops (and every so often while it goes
    // on), and when the document goes.
    let placeTimer = 0;
    const reportPlace = () => {
        clearTimeout(placeTimer);
        placeTimer = 0;
        const e = document.scrollingElement || document.documentElement;
        if (!e)
            return;
        post({type: 'place', url: location.href, x: Math.round(scrollX), y: Math.round(scrollY),
              width: e.scrollWidth, height: e.scrollHeight});
    };
    window.addEventListener('scroll', () => {
        if (!placeTimer)
            placeTimer = setTimeout(reportPlace, 150);
    }, {passive: true});
    window.addEventListener('pagehide', reportPlace);

    // Whether the focus is in an element that takes typing, followed from
    // the top document into the frame that holds it; with lists, a list box
    // counts too. The host asks before it lets Backspace go back, and before
    // Escape closes the book.
    if (window === window.top) {
        const notTyped = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range',
                                  'reset', 'submit']);
        const takesTyping = (element, lists) => {
            if (element.isContentEditable)
                return true;
            if (element.disabled || element.readOnly)
                return false;
            if (element.localName === 'textarea' || (lists && element.localName === 'select'))
                return true;
            return element.localName === 'input' && !notTyped.has(element.type);
        };
        window.folioquayEditableFocused = (lists) => {
            let doc = document;
            for (;;) {
                if (doc.designMode === 'on')
                    return true;
                const active = doc.activeElement;
                if (!active)
                    return false;
                if (active.localName !== 'iframe' && active.localName !== 'frame')
                    return takesTyping(active, lists);
                // A frame of another site keeps its document to itself; it
                // may be typing there.
                doc = active.contentDocument;
                if (!doc)
                    return true;
            }
        };
    }
})();
