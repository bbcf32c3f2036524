// Find in page, for the reader's find dialog. The reader evaluates this in
// the top-level document, in its own script world, before each search; the
// first evaluation defines `folioquayFind` there and later ones find it
// defined. The range searched lives in that world's global object between
// finds, so it ends with the document: the next page gets a fresh one.
//
// The text searched is the body's rendered text: runs of white space count
// as one space, hidden elements and scripts count for nothing, and a break
// between blocks is a line break, so that no match reaches over it.
(function () {
    'use strict';
    if (window.folioquayFind)
        return;

    const SKIPPED = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'TITLE', 'HEAD']);
    const WORD = /[\p{L}\p{N}_]/u;
    const SPACE = /[ \t\n\r\f]/;

    function isInline(display) {
        return display.startsWith('inline') || display === 'contents' || display.startsWith('ruby');
    }

    // The body's text, each character with the DOM position it came from.
    // A line break made by the layout has no position of its own (node null).
    function flatten(body) {
        const parts = [];
        const offsets = [];
        const segments = []; // {node, start}, in document order
        const segmentOf = new Map();
        const blockOf = new Map();
        let last = '\n';
        let lastBlock = null;

        // The nearest element around the text that is not laid out inline.
        const block = (element) => {
            const chain = [];
            let found = body;
            for (let e = element; e && e !== body; e = e.parentElement) {
                if (blockOf.has(e)) {
                    found = blockOf.get(e);
                    break;
                }
                chain.push(e);
                if (!isInline(getComputedStyle(e).display)) {
                    found = e;
                    break;
                }
            }
            for (const c of chain)
                blockOf.set(c, found);
            return found;
        };
        const lineBreak = () => {
            if (last === '\n')
                return;
            segments.push({node: null, start: offsets.length});
            parts.push('\n');
            offsets.push(-1);
            last = '\n';
        };

        const walker = document.createTreeWalker(body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
            acceptNode(node) {
                if (node.nodeType === Node.TEXT_NODE)
                    return NodeFilter.FILTER_ACCEPT;
                if (SKIPPED.has(node.tagName) || getComputedStyle(node).display === 'none')
                    return NodeFilter.FILTER_REJECT;
                return NodeFilter.FILTER_ACCEPT;
            },
        });
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (node.nodeType !== Node.TEXT_NODE) {
                if (node.tagName === 'BR')
                    lineBreak();
                continue;
            }
            const parent = node.parentElement || body;
            const b = block(parent);
            if (lastBlock !== null && b !== lastBlock)
                lineBreak();
            lastBlock = b;
            const ws = getComputedStyle(parent).whiteSpace;
            const keep = ws.startsWith('pre') || ws === 'break-spaces';
            const data = node.data;
            let started = false;
            for (let i = 0; i < data.length; ++i) {
                let c = data[i];
                if (!keep && SPACE.test(c)) {
                    if (last === ' ' || last === '\n')
                        continue;
                    c = ' ';
                }
                if (!started) {
                    started = true;
                    segmentOf.set(node, segments.length);
                    segments.push({node, start: offsets.length});
                }
                parts.push(c);
                offsets.push(i);
                last = c;
            }
        }
        return {body, text: parts.join(''), offsets, segments, segmentOf};
    }

    function segmentAt(flat, index) {
        let lo = 0, hi = flat.segments.length - 1;
        while (lo < hi) {
            const mid = (lo + hi + 1) >> 1;
            if (flat.segments[mid].start <= index)
                lo = mid;
            else
                hi = mid - 1;
        }
        return lo;
    }

    function segmentEnd(flat, s) {
        return s + 1 < flat.segments.length ? flat.segments[s + 1].start : flat.text.length;
    }

    // The character index of a DOM boundary point.
    function indexOf(flat, container, offset) {
        if (container.nodeType === Node.TEXT_NODE && flat.segmentOf.has(container)) {
            const s = flat.segmentOf.get(container);
            const end = segmentEnd(flat, s);
            for (let i = flat.segments[s].start; i < end; ++i) {
                if (flat.offsets[i] >= offset)
                    return i;
            }
            return end;
        }
        // Anywhere else: the first character of a text that lies after it.
        const point = document.createRange();
        point.setStart(container, offset);
        const real = flat.segments.filter((seg) => seg.node);
        let lo = 0, hi = real.length;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (point.comparePoint(real[mid].node, 0) >= 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo < real.length ? real[lo].start : flat.text.length;
    }

    // The DOM boundary point before the character at index (a start), or
    // after the one before it (an end).
    function pointOf(flat, index, isEnd) {
        const body = flat.body;
        if (isEnd) {
            for (let i = index - 1; i >= 0; --i) {
                const seg = flat.segments[segmentAt(flat, i)];
                if (seg.node)
                    return [seg.node, flat.offsets[i] + 1];
            }
            return [body, 0];
        }
        for (let i = index; i < flat.text.length; ++i) {
            const seg = flat.segments[segmentAt(flat, i)];
            if (seg.node)
                return [seg.node, flat.offsets[i]];
        }
        return [body, body.childNodes.length];
    }

    function fold(text, matchCase) {
        let out = '';
        for (const c of text) {
            let f = c === '\u00a0' ? ' ' : c;
            if (!matchCase) {
                const lower = f.toLowerCase();
                if (lower.length === f.length)
                    f = lower;
            }
            out += f;
        }
        return out;
    }

    function wholeWordAt(text, at, length) {
        const before = at > 0 ? text[at - 1] : '';
        const after = at + length < text.length ? text[at + length] : '';
        return !(before && WORD.test(before)) && !(after && WORD.test(after));
    }

    // The occurrence of needle confined to [from, to) of the text, first or
    // last, or -1.
    function search(text, needle, from, to, backwards, wholeWord) {
        const n = needle.length;
        if (n === 0 || to - from < n)
            return -1;
        if (!backwards) {
            for (let at = text.indexOf(needle, from); at !== -1 && at + n <= to; at = text.indexOf(needle, at + 1)) {
                if (!wholeWord || wholeWordAt(text, at, n))
                    return at;
            }
            return -1;
        }
        for (let at = text.lastIndexOf(needle, to - n); at >= from; at = at > 0 ? text.lastIndexOf(needle, at - 1) : -1) {
            if (!wholeWord || wholeWordAt(text, at, n))
                return at;
        }
        return -1;
    }

    function scrollToRange(range) {
        const inView = (r) => r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
        if (inView(range.getBoundingClientRect()))
            return;
        const c = range.startContainer;
        const element = c.nodeType === Node.ELEMENT_NODE ? c : c.parentElement;
        if (element)
            element.scrollIntoView({block: 'nearest', inline: 'nearest'});
        const r = range.getBoundingClientRect();
        if (!inView(r))
            window.scrollBy(r.left < 0 || r.right > innerWidth ? r.left - innerWidth / 2 : 0,
                            r.top - innerHeight / 2);
    }

    // The match is also marked: a selection is pale while the find dialog
    // has the focus, and not painted at all where the book turns selection
    // off, nor is a highlight there; a box laid over the match is. The mark
    // goes with the next find, or when the selection moves on.
    const MARK = 'folioquay-find';
    function unmark() {
        if (typeof CSS !== 'undefined' && CSS.highlights)
            CSS.highlights.delete(MARK);
        if (state.overlay) {
            state.overlay.remove();
            state.overlay = null;
        }
        state.marked = null;
    }
    function mark(range) {
        unmark();
        if (!state.listening) {
            state.listening = true;
            document.addEventListener('selectionchange', () => {
                if (!state.marked)
                    return;
                const selection = getSelection();
                const r = selection.rangeCount ? selection.getRangeAt(0) : null;
                const same = r && r.compareBoundaryPoints(Range.START_TO_START, state.marked) === 0 &&
                             r.compareBoundaryPoints(Range.END_TO_END, state.marked) === 0;
                if (!same)
                    unmark();
            });
        }
        state.marked = range.cloneRange();
        const c = range.startContainer;
        const element = c.nodeType === Node.ELEMENT_NODE ? c : c.parentElement;
        const style = element ? getComputedStyle(element) : null;
        const selectable = !style || (style.userSelect || style.webkitUserSelect) !== 'none';
        if (selectable && typeof CSS !== 'undefined' && CSS.highlights && typeof Highlight === 'function') {
            if (!state.sheet) {
                state.sheet = new CSSStyleSheet();
                state.sheet.replaceSync('::highlight(' + MARK + ') { background-color: Highlight; color: HighlightText; }');
                document.adoptedStyleSheets = [...document.adoptedStyleSheets, state.sheet];
            }
            CSS.highlights.set(MARK, new Highlight(state.marked));
            return;
        }
        const layer = document.createElement('div');
        layer.style.cssText = 'position:absolute;left:0;top:0;width:0;height:0;margin:0;padding:0;border:0;' +
                              'pointer-events:none;z-index:2147483647';
        for (const r of range.getClientRects()) {
            const box = document.createElement('div');
            box.style.cssText = 'position:absolute;pointer-events:none;background:Highlight;opacity:0.5;' +
                                'left:' + (r.left + scrollX) + 'px;top:' + (r.top + scrollY) + 'px;' +
                                'width:' + r.width + 'px;height:' + r.height + 'px';
            layer.appendChild(box);
        }
        document.documentElement.appendChild(layer);
        state.overlay = layer;
    }

    const state = {range: null, fresh: false, matched: false, sheet: null, marked: null, overlay: null, listening: false};

    // One press of Find Next. options: {text, matchCase, wholeWord, down,
    // fresh}; fresh is set on the first find after the dialog opened.
    function find(options) {
        const body = document.body;
        // Nothing to search in a frameset page or a document without a body.
        if (!body || body.tagName !== 'BODY')
            return {type: 'findResult', found: false, searched: false};
        if (options.fresh || !state.range || !body.contains(state.range.commonAncestorContainer)) {
            state.range = document.createRange();
            state.range.selectNodeContents(body);
            state.fresh = true;
            state.matched = false;
        }
        const flat = flatten(body);
        let start = indexOf(flat, state.range.startContainer, state.range.startOffset);
        let end = indexOf(flat, state.range.endContainer, state.range.endOffset);
        const backwards = !options.down;
        if (!backwards) {
            // A fresh range starts at the very first character, so a match
            // there is found; after that each search starts one character
            // after the last one began, so overlapping matches are found too.
            if (!state.fresh)
                start = Math.min(start + 1, flat.text.length);
            end = flat.text.length;
        } else {
            start = 0;
            // Step back past the current match the same way, so repeated
            // upward finds walk through every occurrence.
            if (state.matched)
                end = Math.max(end - 1, 0);
        }
        end = Math.max(end, start);
        state.fresh = false;

        const setRange = (range, from, to) => {
            range.setStart(...pointOf(flat, from, false));
            range.setEnd(...pointOf(flat, to, true));
        };
        const text = fold(flat.text, options.matchCase);
        const needle = fold(String(options.text || ''), options.matchCase);
        const at = search(text, needle, start, end, backwards, options.wholeWord);
        if (at < 0) {
            setRange(state.range, start, end);
            if (end === start)
                state.range.collapse(true);
            state.matched = false;
            return {type: 'findResult', found: false, searched: true};
        }
        setRange(state.range, at, at + needle.length);
        state.matched = true;
        const selection = window.getSelection();
        selection.removeAllRanges();
        selection.addRange(state.range.cloneRange());
        scrollToRange(state.range);
        mark(state.range);
        return {type: 'findResult', found: true, searched: true, at};
    }

    window.folioquayFind = {
        find: (options) => JSON.stringify(find(options)),
    };
})();
