// The one way to reach a word that one thread writes and another reads.
//
// Such words live as plain members of zero-filled records (the input state of
// a display, fed by the X pump, the pointer watch and plug-in threads), so
// they cannot be std::atomic themselves. Every read and every write of one
// goes through Shared(), which makes the access atomic; a plain access to
// such a word is a data race.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

namespace qz {

template <typename T>
std::atomic_ref<T> Shared(T& word) {
  static_assert(std::is_trivially_copyable_v<T> && std::atomic_ref<T>::is_always_lock_free);
  return std::atomic_ref<T>(word);
}

// Reads through a const path (loads never write the word).
template <typename T>
T SharedLoad(const T& word) {
  return Shared(const_cast<T&>(word)).load();
}

// Clears an array of shared flags word by word.
template <typename T, std::size_t N>
void SharedClear(T (&words)[N]) {
  for (T& w : words) Shared(w).store(T{});
}

}  // namespace qz
