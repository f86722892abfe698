// Dropping the served bundle's pages must never change what a later request
// reads, and must never touch a bundle that lives in the heap.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/web_internal.h"
#include "temp_dir.h"

namespace {

using tolm::platform::web::BundlePages;

// Copies the entry into a heap string, so text taken before a drop no longer depends on the
// bundle's pages. A missing entry reads as an empty string, just like an empty one.
std::string entry_text(const std::string& path) {
    GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

// Whether the page holding `address` is mapped into this process now.
bool resident(const void* address) {
    FILE* f = std::fopen("/proc/self/pagemap", "rb");
    // A page map that can't be read counts as "resident", so a test that expects a dropped page
    // fails instead of passing unchecked.
    if (!f) return true;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t entry = 0;
    // The page map holds one 8-byte entry per virtual page: with 4096-byte pages, address 0x5000
    // is page 5 and its entry starts at byte 40.
    const long at = static_cast<long>(reinterpret_cast<std::uintptr_t>(address) / page * 8);
    const bool read = std::fseek(f, at, SEEK_SET) == 0 && std::fread(&entry, 8, 1, f) == 1;
    std::fclose(f);
    // Bit 63 of the entry is the kernel's "present in memory" flag.
    return !read || (entry >> 63) != 0;
}

TEST(BundlePages, TheProgramsOwnBundleIsDroppedAndReadsBackUnchanged) {
    const std::string script = "/app/tolm/frontend/index.bundle.js";
    const std::string before = entry_text(script);
    ASSERT_GT(before.size(), 256u * 1024) << "the embedded bundle is linked into this program";

    BundlePages pages;
    pages.set_prefix("/app/tolm/frontend/");
    // The script is one entry under the prefix, so the bytes reported must exceed its size alone.
    EXPECT_GT(pages.drop(), before.size());

    GBytes* bytes = g_resources_lookup_data(script.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    ASSERT_NE(bytes, nullptr);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Asked before the comparison below, which reads every byte and faults the pages back in. The
    // middle is probed because the first and last pages may be shared with neighbouring data.
    EXPECT_FALSE(resident(data + size / 2)) << "the script's pages were let go";
    EXPECT_EQ(std::string(data, size), before);
    g_bytes_unref(bytes);
}

TEST(BundlePages, ABundleInTheHeapIsLeftAlone) {
    gchar* compiler = g_find_program_in_path("glib-compile-resources");
    if (!compiler) GTEST_SKIP() << "glib-compile-resources is not installed";
    tolm::testing::TempDir dir;
    std::string body;
    for (int i = 0; body.size() < 64 * 1024; ++i) body += "line " + std::to_string(i) + "\n";
    std::ofstream(dir.path / "big.txt") << body;
    std::ofstream(dir.path / "heap.xml") << "<gresources><gresource prefix=\"/test/heap\">"
                                            "<file>big.txt</file></gresource></gresources>";
    const std::string blob = (dir.path / "heap.gresource").string();
    const std::string command = std::string(compiler) + " --sourcedir=" + dir.path.string() +
                                " --target=" + blob + " " + (dir.path / "heap.xml").string();
    g_free(compiler);
    ASSERT_EQ(std::system(command.c_str()), 0);

    gchar* contents = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(blob.c_str(), &contents, &length, nullptr));
    // The GBytes takes over `contents`, and the resource keeps its own reference, so only
    // `resource` is left to release at the end.
    GBytes* heap = g_bytes_new_take(contents, length);
    GResource* resource = g_resource_new_from_data(heap, nullptr);
    g_bytes_unref(heap);
    ASSERT_NE(resource, nullptr);
    g_resources_register(resource);

    BundlePages pages;
    pages.set_prefix("/test/heap/");
    // Zero bytes means nothing under this prefix was dropped, though the entry spans many pages.
    EXPECT_EQ(pages.drop(), 0u);
    EXPECT_EQ(entry_text("/test/heap/big.txt"), body);

    g_resources_unregister(resource);
    g_resource_unref(resource);
}

}  // namespace
