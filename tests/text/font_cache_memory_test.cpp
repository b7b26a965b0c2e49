// The font cache when the C++ allocator fails: this test binary's operator
// new can be told to fail one of its next calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/error_codes.h"
#include "graphics/graphics.h"
#include "libs/command_call.h"
#include "text/text.h"

namespace {

// Counts the calls of operator new down: the one that brings it to 0 fails.
std::atomic<int> g_newsUntilFailure{0};
// A block whose release is noted: freeing a font that is still in use
// need not crash at once, and this sees it when it happens.
std::atomic<void*> g_watched{nullptr};
std::atomic<bool> g_watchedReleased{false};
// Called through a pointer, so that the compiler does not pair the
// replaced operators with malloc and free itself.
void (*volatile g_free)(void*) = std::free;

void Release(void* p) {
  if (p != nullptr && p == g_watched.load()) g_watchedReleased = true;
  g_free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (g_newsUntilFailure.load() > 0 && --g_newsUntilFailure == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace qz {
namespace {

class FontCacheMemoryTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    OpenLibraries({&kGraphicsLibrary, &kTextLibrary});
    ASSERT_EQ(InitTextDefaults(vm), 0);
  }
};

// The built-in 8x8 font is the cache entry of "topaz" 8 but belongs to the
// text system: a lookup whose entry cannot be made must not free it (it is
// still the default font, used and freed again later).
TEST_F(FontCacheMemoryTest, AFailedEntryForTheBuiltInFontLeavesItInPlace) {
  Font* builtin = nullptr;
  ASSERT_EQ(GetDefaultFont(&builtin), 0);
  // A lookup of a new name makes the font record (freed again: the built-in
  // font is used) and then the cache's entry; each fails in turn.
  g_watched = builtin;
  for (int n = 1; n <= 2; ++n) {
    Font* font = nullptr;
    g_newsUntilFailure = n;
    EXPECT_EQ(GetCachedFont(FontRequest{"topaz", 8}, &font), ERR_MEM) << n;
    EXPECT_EQ(g_newsUntilFailure.exchange(0), 0) << n;
  }
  g_watched = nullptr;
  EXPECT_FALSE(g_watchedReleased) << "a failed entry freed the built-in font";

  Font* again = nullptr;
  ASSERT_EQ(GetDefaultFont(&again), 0);
  EXPECT_EQ(again, builtin);
  Font* font = nullptr;
  ASSERT_EQ(GetCachedFont(FontRequest{"topaz", 8}, &font), 0);
  EXPECT_EQ(font, builtin);
  // The font is whole: it still measures text.
  EXPECT_EQ(test::CallCommand(vm, "textwidth", {std::string("abc")}, 1), 0);
  EXPECT_EQ(VmToNumber(vm, -1), 24);
}

}  // namespace
}  // namespace qz
