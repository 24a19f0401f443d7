// Support for the expression engine: its exception class, the pointer collections the word lists
// are built on, and the integer-to-text routines that the expression functions, numeric field
// writing and numeric index keys share.
//
// Invariants callers rely on:
// - The integer-to-text routines never write a terminator and never write outside
//   Dest[0 .. count-1] (GetStrFromInt*: the returned count; *_Width: exactly Width, or nothing when
//   Width <= 0). They handle the most negative value of their type.
// - A TOCollection frees its entries through FreeItem; with an owning element type (unique_ptr,
//   shared_ptr) freeing an entry releases it, with a raw pointer it only forgets it. FreeAll always
//   leaves the list empty, even when freeing an entry throws.
// - A TSortedCollection keeps its entries ordered by Compare(KeyOf(entry)); entries with equal keys
//   lie in the reverse of the order they were added.
#pragma once

#include <cassert>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/errors.h"

namespace ledra {

// The parser's exception: syntax and type errors of an expression, literal conversion failures and
// errors met while evaluating one (division by zero, floating-point overflow).
class EParserException : public Exception {
 public:
  using Exception::Exception;
};

// Writes the decimal digits of |Value|, most significant first, without sign or terminator, and
// returns how many (1 for zero). Dest must hold 10 (32-bit) or 19 (64-bit) characters.
int32_t GetStrFromInt(int32_t Value, char* Dest);
int32_t GetStrFromInt64(int64_t Value, char* Dest);

// Writes exactly Width characters (nothing when Width <= 0): the lowest Width digits of |Value|,
// right-aligned, padded on the left with PadChar. A negative value with PadChar '0' gets '-' in the
// first position (overwritten by the top digit when no pad position is left); with any other pad
// '-' goes right before the digits, and the top digit is dropped when there is no room for it.
void GetStrFromInt_Width(int32_t Value, int32_t Width, char* Dest, char PadChar);
void GetStrFromInt64_Width(int64_t Value, int32_t Width, char* Dest, char PadChar);

// An owning list. T is the element type: a smart pointer (the list owns the entries) or a raw
// pointer (the list only refers to them). Not copyable.
template <class T>
class TOCollection {
 public:
  TOCollection() = default;
  TOCollection(const TOCollection&) = delete;
  TOCollection& operator=(const TOCollection&) = delete;
  // A subclass whose FreeItem does more than release the element calls FreeAll in its own
  // destructor: by the time this one runs, the override is gone.
  virtual ~TOCollection() {
    try {
      FreeAll();
    } catch (...) {
      // A destructor cannot report it; the entries are released either way.
    }
  }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Entry by index; 0 <= Index < Count().
  const T& Items(int32_t Index) const {
    assert(Index >= 0 && Index < Count());
    return FItems[static_cast<size_t>(Index)];
  }
  const T& operator[](int32_t Index) const { return Items(Index); }

  // Appends (the sorted collection inserts in key order); returns the entry's index.
  virtual int32_t Add(T Item) {
    FItems.push_back(std::move(Item));
    return Count() - 1;
  }
  // Inserts at Index, 0 <= Index <= Count().
  void Insert(int32_t Index, T Item) {
    assert(Index >= 0 && Index <= Count());
    FItems.insert(FItems.begin() + Index, std::move(Item));
  }
  // Removes the entry at Index without freeing it and hands it back.
  T Delete(int32_t Index) {
    assert(Index >= 0 && Index < Count());
    T item = std::move(FItems[static_cast<size_t>(Index)]);
    FItems.erase(FItems.begin() + Index);
    return item;
  }
  void Exchange(int32_t Index1, int32_t Index2) {
    assert(Index1 >= 0 && Index1 < Count() && Index2 >= 0 && Index2 < Count());
    std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
  }
  // Index of the entry that is Item itself (pointer identity), -1 when absent.
  virtual int32_t IndexOf(const T& Item) const {
    for (int32_t i = 0; i < Count(); ++i)
      if (FItems[static_cast<size_t>(i)] == Item) return i;
    return -1;
  }
  // Removes the entry at Index, then frees it.
  void AtFree(int32_t Index) {
    T item = Delete(Index);
    FreeItem(item);
  }
  // Frees the entry that is Item; an Item not in the list is left alone.
  void DoFree(const T& Item) {
    const int32_t index = IndexOf(Item);
    if (index >= 0) AtFree(index);
  }
  // Frees every entry from first to last, then empties the list. The list is empty afterwards even
  // when freeing an entry throws; the first such exception is passed on after the others are freed.
  void FreeAll() {
    std::vector<T> items;
    items.swap(FItems);
    std::exception_ptr failure;
    for (T& item : items) {
      try {
        FreeItem(item);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  }

 protected:
  // Releases one entry; a null entry is ignored.
  virtual void FreeItem(T& Item) { Item = T(); }

  std::vector<T> FItems;
};

// A TOCollection that never frees what it holds.
template <class T>
class TNoOwnerCollection : public TOCollection<T> {
 protected:
  void FreeItem(T&) override {}
};

// A TOCollection kept in the order of a key. TKey is a cheap value (a string_view, a number).
template <class T, class TKey>
class TSortedCollection : public TOCollection<T> {
 public:
  // Negative, 0 or positive as Key1 sorts before, with or after Key2.
  virtual int Compare(TKey Key1, TKey Key2) const = 0;

  // Index of the entry that is Item itself, -1 when absent.
  int32_t IndexOf(const T& Item) const override {
    int32_t index = 0;
    if (!Search(KeyOf(Item), index)) return -1;
    for (; index < this->Count(); ++index)
      if (this->FItems[static_cast<size_t>(index)] == Item) return index;
    return -1;
  }
  // Inserts before every entry with an equal key; returns the index.
  int32_t Add(T Item) override {
    int32_t index = 0;
    SortedSearch(KeyOf(Item), index);
    this->Insert(index, std::move(Item));
    return index;
  }
  // Removes (without freeing) the first entry with Item's key, if any, then adds Item.
  virtual void AddReplace(T Item) {
    int32_t index = 0;
    if (SortedSearch(KeyOf(Item), index)) this->Delete(index);
    Add(std::move(Item));
  }
  // The key of an entry; by default the entry itself.
  virtual TKey KeyOf(const T& Item) const {
    if constexpr (std::is_constructible_v<TKey, const T&>) {
      return TKey(Item);
    } else {
      assert(false && "KeyOf must be overridden");
      return TKey();
    }
  }
  // True when an entry has Key. Index is the first entry not less than Key: the first equal
  // entry when found, the insertion point otherwise.
  virtual bool Search(TKey Key, int32_t& Index) const { return SortedSearch(Key, Index); }
  // Adds the entries FromIndex..ToIndex of Source (inclusive), one by one.
  void AddList(const TSortedCollection& Source, int32_t FromIndex, int32_t ToIndex) {
    for (int32_t i = FromIndex; i <= ToIndex && i < Source.Count(); ++i)
      if (i >= 0) Add(Source.Items(i));
  }

 protected:
  // The plain binary search over the keys, whatever Search adds on top.
  bool SortedSearch(TKey Key, int32_t& Index) const {
    int32_t lo = 0;
    int32_t hi = this->Count() - 1;
    bool found = false;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int c = Compare(KeyOf(this->FItems[static_cast<size_t>(mid)]), Key);
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
        found = c == 0;
      }
    }
    Index = lo;
    return found;
  }
};

}  // namespace ledra
