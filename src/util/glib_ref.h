// Owners of GLib memory: objects (g_object_unref), errors (g_error_free),
// strings and blocks (g_free), string lists (g_strfreev) and variants
// (g_variant_unref) and anything with a release function of its own, so
// nothing GLib hands over is freed by hand.
#pragma once

#include <glib-object.h>

#include <memory>

namespace util {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
// One reference to a GObject; adopts the reference it is given.
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
// A string or block allocated by GLib.
template <typename T = char>
using GMem = std::unique_ptr<T, GFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b != nullptr) g_bytes_unref(b);
  }
};
using GBytesRef = std::unique_ptr<GBytes, GBytesUnref>;

struct GStrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using GStrv = std::unique_ptr<gchar*, GStrvFree>;

struct GVariantUnref {
  void operator()(GVariant* v) const {
    if (v != nullptr) g_variant_unref(v);
  }
};
using GVariantRef = std::unique_ptr<GVariant, GVariantUnref>;

// Any other reference or block with its own release function, e.g.
// GOwned<GUri, g_uri_unref>.
template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* p) const {
    if (p != nullptr) Release(p);
  }
};
template <typename T, auto Release>
using GOwned = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace util
