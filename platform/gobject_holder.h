#pragma once
// Owning handles for GLib objects and signal data, so the window layer never
// frees by hand: a reference is dropped when its holder goes, and the data a
// signal handler reads lives exactly as long as the connection.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace tolm::platform::gobj {

// One reference to a GObject (or anything released with g_object_unref).
template <class T>
struct Unref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

// Takes over a reference the caller already owns (a `_new` result).
template <class T>
Ref<T> adopt(T* p) {
    return Ref<T>(p);
}

// Boxed GLib values with their own release functions.
struct BytesUnref {
    void operator()(GBytes* b) const {
        if (b) g_bytes_unref(b);
    }
};
using Bytes = std::unique_ptr<GBytes, BytesUnref>;

struct ErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using Text = std::unique_ptr<char, GFree>;

struct VariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct VariantIterFree {
    void operator()(GVariantIter* i) const {
        if (i) g_variant_iter_free(i);
    }
};
using VariantIter = std::unique_ptr<GVariantIter, VariantIterFree>;

// A list that owns its elements, each released with g_free.
struct TextListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_free); }
};
using TextList = std::unique_ptr<GList, TextListFree>;

// Connects `handler` (a plain function taking `Data*` as its last argument)
// to `signal` of `instance`, with `data` moved onto the heap and deleted
// when the connection goes (the object finalized or the handler removed).
template <class Data, class Handler>
gulong connect(gpointer instance, const char* signal, Handler handler, Data data) {
    return g_signal_connect_data(
        instance, signal, G_CALLBACK(handler), new Data(std::move(data)),
        [](gpointer p, GClosure*) { delete static_cast<Data*>(p); }, G_CONNECT_DEFAULT);
}

}  // namespace tolm::platform::gobj
