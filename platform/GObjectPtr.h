#pragma once

// One owner type for a GObject reference held past the statement that took
// it (a member, a value handed on): unique_ptr that drops the reference.
// A reference that lives only in one block uses g_autoptr instead.

#include <glib-object.h>
#include <memory>

namespace platform {

template <typename T> struct GObjectUnref {
    void operator()(T* object) const {
        if (object)
            g_object_unref(object);
    }
};

template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

} // namespace platform
