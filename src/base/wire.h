// Messages between ranks: values, arrays and texts packed into one byte
// string and read back in the same order.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace vintrel {

class WireWriter {
 public:
  template <class T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    putBytes(&value, sizeof value);
  }
  // The count, then the items.
  template <class T>
  void putArray(const T* items, std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    put(static_cast<std::uint64_t>(count));
    putBytes(items, count * sizeof(T));
  }
  template <class T>
  void putVector(const std::vector<T>& items) {
    putArray(items.data(), items.size());
  }
  void putString(const std::string& text) { putArray(text.data(), text.size()); }
  void putBytes(const void* bytes, std::size_t n) { bytes_.append(static_cast<const char*>(bytes), n); }

  // The message; the writer is left empty.
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Reads what a WireWriter wrote, in the same order. Throws VintrelError when
// the message ends early (a message that is not one of this program's).
class WireReader {
 public:
  explicit WireReader(const std::string& bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  template <class T>
  T get() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    getBytes(&value, sizeof value);
    return value;
  }
  // The count of an array written by putArray; its items follow (getItems).
  std::size_t getCount() { return static_cast<std::size_t>(get<std::uint64_t>()); }
  template <class T>
  void getItems(T* out, std::size_t count) {
    getBytes(out, count * sizeof(T));
  }
  template <class T>
  std::vector<T> getVector() {
    std::vector<T> items(getCount());
    getItems(items.data(), items.size());
    return items;
  }
  std::string getString() {
    std::string text(getCount(), '\0');
    getItems(text.data(), text.size());
    return text;
  }
  void getBytes(void* out, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) throw VintrelError("a message between ranks ended early");
    if (n > 0) std::memcpy(out, p_, n);
    p_ += n;
  }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace vintrel
