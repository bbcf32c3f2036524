// Find in page, for the reader's find dialog. The reader evaluates this in
// the top-level document, in its own script world, before each search; the
// first evaluation defines `folioquayFind` there and later ones find it
// defined. Where the search stands lives in that world's global object
// between finds, so it ends with the document: the next page gets a fresh one.
//
// The documents searched are the top-level one and those of its frames and
// inline frames that the reader can reach (the book's own, not another
// site's), in document order: an inline frame's text comes where the frame
// stands in its parent's text, the frames of a frameset one after the other.
// Every frame's document is reached from here, so it is searched in the
// reader's script world too. One search walks through them as through one
// text, from the last match on.
//
// The text searched is each body's rendered text: runs of white space count
// as one space, hidden elements and scripts count for nothing, and a break
// between blocks (or a frame) is a line break, so that no match reaches over
// it.
(function () {
    'use strict';
    if (window.folioquayFind)
        return;

    const SKIPPED = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'TITLE', 'HEAD']);
    const FRAMES = new Set(['IFRAME', 'FRAME']);
    const WORD = /[\p{L}\p{N}_]/u;
    const SPACE = /[ \t\n\r\f]/;
    // Frames inside frames deeper than this are not searched.
    const MAX_DEPTH = 16;
    // Every match is counted; the first this many of them are marked.
    const MAX_MARKS = 1000;

    function isInline(display) {
        return display.startsWith('inline') || display === 'contents' || display.startsWith('ruby');
    }

    // The body's text, each character with the DOM position it came from.
    // A line break made by the layout has no position of its own (node null).
    // anchors: the frames met, each with the index its text goes in at.
    function flatten(body) {
        const doc = body.ownerDocument;
        const view = doc.defaultView;
        const parts = [];
        const offsets = [];
        const segments = []; // {node, start}, in document order
        const segmentOf = new Map();
        const blockOf = new Map();
        const anchors = [];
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
                if (!isInline(view.getComputedStyle(e).display)) {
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

        const walker = doc.createTreeWalker(body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
            acceptNode(node) {
                if (node.nodeType === Node.TEXT_NODE)
                    return NodeFilter.FILTER_ACCEPT;
                if (SKIPPED.has(node.tagName) || view.getComputedStyle(node).display === 'none')
                    return NodeFilter.FILTER_REJECT;
                if (FRAMES.has(node.tagName)) {
                    // The walk meets nodes in document order: the frame's
                    // text goes in here, apart from the text around it.
                    lineBreak();
                    lastBlock = null;
                    anchors.push({element: node, index: offsets.length});
                    return NodeFilter.FILTER_REJECT;
                }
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
            const ws = view.getComputedStyle(parent).whiteSpace;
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
        return {body, text: parts.join(''), offsets, segments, segmentOf, anchors};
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
        const point = flat.body.ownerDocument.createRange();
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


    // A frame's document, when the reader may reach it (null for a page of
    // another site, or a frame not loaded yet).
    function frameDocument(element) {
        try {
            return element.contentDocument;
        } catch (e) {
            return null;
        }
    }

    // The pieces of text searched, in document order: each a stretch
    // [from, to) of one document's text, with the frame elements that lead
    // to that document from the top (chain).
    function collect(doc, chain, out) {
        const body = doc && doc.body;
        if (!body || chain.length > MAX_DEPTH)
            return;
        if (body.tagName !== 'BODY') {
            // A frameset: its frames in order, nested framesets included.
            for (const frame of doc.querySelectorAll('frame'))
                collect(frameDocument(frame), chain.concat([frame]), out);
            return;
        }
        const flat = flatten(body);
        let from = 0;
        for (const anchor of flat.anchors) {
            out.push({doc, flat, from, to: anchor.index, chain});
            from = anchor.index;
            collect(frameDocument(anchor.element), chain.concat([anchor.element]), out);
        }
        out.push({doc, flat, from, to: flat.text.length, chain});
    }

    // Every occurrence of needle (overlapping ones too), as {piece, at}, in
    // document order.
    function matchesOf(pieces, options) {
        const needle = fold(String(options.text || ''), options.matchCase);
        const n = needle.length;
        const folded = new Map();
        const matches = [];
        if (n === 0)
            return {matches, length: 0};
        pieces.forEach((piece, p) => {
            if (!folded.has(piece.flat))
                folded.set(piece.flat, fold(piece.flat.text, options.matchCase));
            const text = folded.get(piece.flat);
            for (let at = text.indexOf(needle, piece.from); at !== -1 && at + n <= piece.to;
                 at = text.indexOf(needle, at + 1)) {
                if (!options.wholeWord || wholeWordAt(text, at, n))
                    matches.push({piece: p, at});
            }
        });
        return {matches, length: n};
    }

    // Where the last match began, as a piece and an index of its text, or
    // null when its document is no longer among those searched.
    function placeOf(pieces, doc, range) {
        let flat = null;
        for (const piece of pieces) {
            if (piece.doc === doc) {
                flat = piece.flat;
                break;
            }
        }
        if (!flat)
            return null;
        if (!flat.body.contains(range.startContainer) && range.startContainer !== flat.body)
            return null;
        const index = indexOf(flat, range.startContainer, range.startOffset);
        let found = null;
        pieces.forEach((piece, p) => {
            if (piece.doc === doc && piece.from <= index && (index < piece.to || found === null))
                found = {piece: p, at: index};
        });
        return found;
    }

    function before(a, b) {
        return a.piece < b.piece || (a.piece === b.piece && a.at < b.at);
    }

    function scrollToRange(range, view) {
        const inView = (r) => r.top >= 0 && r.left >= 0 && r.bottom <= view.innerHeight && r.right <= view.innerWidth;
        if (inView(range.getBoundingClientRect()))
            return;
        const c = range.startContainer;
        const element = c.nodeType === Node.ELEMENT_NODE ? c : c.parentElement;
        if (element)
            element.scrollIntoView({block: 'nearest', inline: 'nearest'});
        const r = range.getBoundingClientRect();
        if (!inView(r))
            view.scrollBy(r.left < 0 || r.right > view.innerWidth ? r.left - view.innerWidth / 2 : 0,
                          r.top - view.innerHeight / 2);
    }

    // The marks. Every match is marked pale while the find dialog is open,
    // the current one as a selection is. A selection is pale while the
    // dialog has the focus, and not painted at all where the book turns
    // selection off, nor is a highlight there; a box laid over the match is.
    // The current mark goes with the next find, or when the selection moves
    // on; the others with the next find, or when the dialog closes (clear).
    const CURRENT = 'folioquay-find';
    const EVERY = 'folioquay-find-all';
    const marks = new Map(); // document -> {sheet, current, every, overlays, listening}

    function marksOf(doc) {
        if (!marks.has(doc))
            marks.set(doc, {sheet: null, current: null, overlays: {current: null, every: null}, listening: false});
        return marks.get(doc);
    }

    function highlights(view) {
        return view.CSS && view.CSS.highlights && typeof view.Highlight === 'function' ? view.CSS.highlights : null;
    }

    function unmarkIn(doc, which) {
        const m = marks.get(doc);
        if (!m)
            return;
        try {
            const h = highlights(doc.defaultView);
            const name = which === 'current' ? CURRENT : EVERY;
            if (h && h.has(name)) {
                // Emptied first: the view repaints for that, not always
                // for the highlight's removal alone.
                h.get(name).clear();
                h.delete(name);
            }
        } catch (e) {
            // the document is gone
        }
        if (m.overlays[which]) {
            m.overlays[which].remove();
            m.overlays[which] = null;
        }
        if (which === 'current')
            m.current = null;
    }

    function selectable(range) {
        const c = range.startContainer;
        const element = c.nodeType === Node.ELEMENT_NODE ? c : c.parentElement;
        const style = element ? element.ownerDocument.defaultView.getComputedStyle(element) : null;
        return !style || (style.userSelect || style.webkitUserSelect) !== 'none';
    }

    // Boxes laid over the ranges, for text that takes no highlight.
    function overlay(doc, ranges, colour, opacity) {
        const view = doc.defaultView;
        const layer = doc.createElement('div');
        layer.style.cssText = 'position:absolute;left:0;top:0;width:0;height:0;margin:0;padding:0;border:0;' +
                              'pointer-events:none;z-index:2147483647';
        for (const range of ranges) {
            for (const r of range.getClientRects()) {
                const box = doc.createElement('div');
                box.style.cssText = 'position:absolute;pointer-events:none;background:' + colour + ';opacity:' +
                                    opacity + ';left:' + (r.left + view.scrollX) + 'px;top:' +
                                    (r.top + view.scrollY) + 'px;width:' + r.width + 'px;height:' + r.height + 'px';
                layer.appendChild(box);
            }
        }
        doc.documentElement.appendChild(layer);
        return layer;
    }

    function sheetFor(doc, m) {
        if (m.sheet)
            return;
        const view = doc.defaultView;
        m.sheet = new view.CSSStyleSheet();
        m.sheet.replaceSync('::highlight(' + CURRENT + ') { background-color: Highlight; color: HighlightText; }\n' +
                            '::highlight(' + EVERY + ') { background-color: rgba(255, 200, 0, 0.45); }');
        doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, m.sheet];
    }

    function markCurrent(doc, range) {
        const m = marksOf(doc);
        unmarkIn(doc, 'current');
        if (!m.listening) {
            m.listening = true;
            doc.addEventListener('selectionchange', () => {
                if (!m.current)
                    return;
                const selection = doc.defaultView.getSelection();
                const r = selection.rangeCount ? selection.getRangeAt(0) : null;
                const same = r && r.compareBoundaryPoints(Range.START_TO_START, m.current) === 0 &&
                             r.compareBoundaryPoints(Range.END_TO_END, m.current) === 0;
                if (!same)
                    unmarkIn(doc, 'current');
            });
        }
        m.current = range.cloneRange();
        const h = highlights(doc.defaultView);
        if (selectable(range) && h) {
            sheetFor(doc, m);
            const highlight = new doc.defaultView.Highlight(m.current);
            highlight.priority = 1;
            h.set(CURRENT, highlight);
            return;
        }
        m.overlays.current = overlay(doc, [range], 'Highlight', 0.5);
    }

    // Marks the matches, a list of [document, range].
    function markEvery(list) {
        const byDoc = new Map();
        for (const [doc, range] of list) {
            if (!byDoc.has(doc))
                byDoc.set(doc, {highlighted: [], boxed: []});
            byDoc.get(doc)[selectable(range) ? 'highlighted' : 'boxed'].push(range);
        }
        for (const [doc, ranges] of byDoc) {
            const m = marksOf(doc);
            const h = highlights(doc.defaultView);
            if (h && ranges.highlighted.length) {
                sheetFor(doc, m);
                h.set(EVERY, new doc.defaultView.Highlight(...ranges.highlighted));
            } else {
                ranges.boxed.push(...ranges.highlighted);
            }
            if (ranges.boxed.length)
                m.overlays.every = overlay(doc, ranges.boxed, 'rgb(255, 200, 0)', 0.35);
        }
    }

    // The marks of every match go; the current match keeps its own, as it
    // does after a find, until the selection moves on.
    function clearMarks() {
        for (const doc of marks.keys())
            unmarkIn(doc, 'every');
    }

    // The last match: its document and range; none before the first.
    const state = {doc: null, range: null};

    function rangeOf(piece, at, length) {
        const range = piece.doc.createRange();
        range.setStart(...pointOf(piece.flat, at, false));
        range.setEnd(...pointOf(piece.flat, at + length, true));
        return range;
    }

    // One press of Find Next. options: {text, matchCase, wholeWord, down,
    // fresh}; fresh is set on the first find after the dialog opened: a
    // search down starts at the very first character then, one up at the
    // last. After that each search starts one character after (or before)
    // the start of the last match, so overlapping matches are found too.
    // The answer counts every match and says which one is selected.
    function find(options) {
        const pieces = [];
        collect(document, [], pieces);
        if (pieces.length === 0)
            return {type: 'findResult', found: false, searched: false, index: 0, count: 0};
        const searched = new Set(pieces.map((piece) => piece.doc));
        for (const doc of [...marks.keys()]) {
            unmarkIn(doc, 'every');
            if (!searched.has(doc))
                marks.delete(doc); // a frame that went on to another page
        }

        const {matches, length} = matchesOf(pieces, options);
        const place = options.fresh || !state.range ? null : placeOf(pieces, state.doc, state.range);
        let chosen = -1;
        if (options.down) {
            chosen = place === null ? 0 : matches.findIndex((m) => before(place, m));
            if (chosen >= matches.length)
                chosen = -1;
        } else {
            for (let i = matches.length - 1; i >= 0 && chosen < 0; --i) {
                if (place === null || before(matches[i], place))
                    chosen = i;
            }
        }
        // The current match has a mark of its own.
        markEvery(matches.slice(0, MAX_MARKS)
                      .filter((m, i) => i !== chosen)
                      .map((m) => [pieces[m.piece].doc, rangeOf(pieces[m.piece], m.at, length)]));
        if (chosen < 0 || chosen >= matches.length)
            return {type: 'findResult', found: false, searched: true, index: 0, count: matches.length};

        const match = matches[chosen];
        const piece = pieces[match.piece];
        const range = rangeOf(piece, match.at, length);
        if (state.doc && state.doc !== piece.doc) {
            try {
                state.doc.defaultView.getSelection().removeAllRanges();
            } catch (e) {
                // that document is gone
            }
        }
        state.doc = piece.doc;
        state.range = range;
        const view = piece.doc.defaultView;
        const selection = view.getSelection();
        selection.removeAllRanges();
        selection.addRange(range.cloneRange());
        scrollToRange(range, view);
        // The frames that hold the match come into their parents' view.
        for (let i = piece.chain.length - 1; i >= 0; --i)
            piece.chain[i].scrollIntoView({block: 'nearest', inline: 'nearest'});
        markCurrent(piece.doc, range);
        // Where the match stands in the top document's viewport, so that
        // the reader's dialog can stand clear of it.
        const r = range.getBoundingClientRect();
        let left = r.left, top = r.top;
        for (let i = piece.chain.length - 1; i >= 0; --i) {
            const f = piece.chain[i].getBoundingClientRect();
            left += f.left + piece.chain[i].clientLeft;
            top += f.top + piece.chain[i].clientTop;
        }
        const rect = [left, top, r.width, r.height].map((v) => Math.round(v));
        return {type: 'findResult', found: true, searched: true, index: chosen + 1, count: matches.length, rect};
    }

    window.folioquayFind = {
        find: (options) => JSON.stringify(find(options)),
        clear: () => {
            clearMarks();
            return true;
        },
    };
})();
