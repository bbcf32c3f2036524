// The ceiling of the book's storage for what the engine does not count:
// blobs and files kept in IndexedDB. It runs at document start in every
// frame, in the page's own world (the calls it guards are the page's), with
// the ceiling and what the book's storage takes on disk now, in bytes,
// filled in by the reader. A put, an add or a cursor's
// update whose blobs would take the storage past the ceiling throws
// QuotaExceededError and stores nothing. The reader's host stops the page
// process as well when the storage grows past the ceiling anyway (from a
// worker, say, which this does not reach).
(function () {
    'use strict';
    const ceiling = @CEILING@;
    let used = @USED@;
    // Blobs in a value, looked for a few levels deep and in a bounded number
    // of places, so that a huge value costs no more than a glance.
    const blobBytes = (value) => {
        let bytes = 0, looked = 0;
        const walk = (v, depth) => {
            if (++looked > 10000 || v === null || typeof v !== 'object')
                return;
            if (v instanceof Blob) {
                bytes += v.size;
                return;
            }
            if (depth >= 4 || ArrayBuffer.isView(v) || v instanceof ArrayBuffer)
                return;
            if (v instanceof Map) {
                for (const [k, x] of v) {
                    walk(k, depth + 1);
                    walk(x, depth + 1);
                }
                return;
            }
            if (v instanceof Set) {
                for (const x of v)
                    walk(x, depth + 1);
                return;
            }
            for (const k of Object.keys(v))
                walk(v[k], depth + 1);
        };
        walk(value, 0);
        return bytes;
    };
    const guard = (proto, name) => {
        const original = proto && proto[name];
        if (typeof original !== 'function')
            return;
        Object.defineProperty(proto, name, {
            configurable: true,
            writable: true,
            value: function (value, ...rest) {
                const bytes = blobBytes(value);
                if (bytes > 0 && used + bytes > ceiling)
                    throw new DOMException('The book\'s storage is full.', 'QuotaExceededError');
                const request = original.call(this, value, ...rest);
                used += bytes;
                return request;
            },
        });
    };
    if (typeof IDBObjectStore === 'function') {
        guard(IDBObjectStore.prototype, 'put');
        guard(IDBObjectStore.prototype, 'add');
    }
    if (typeof IDBCursor === 'function')
        guard(IDBCursor.prototype, 'update');
})();
