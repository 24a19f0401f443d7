/*
 * Tests for the definitions layer: TDynamicType writers that grow a result slot's buffer, the word
 * classes (constants, variables, brackets, functions and operators), TExpressList's sorted and
 * reference-counted word storage, and TExprCollection's bracket check. A TSlot holds the buffer,
 * position and size that a writer updates, so each writer test reads the slot afterwards to see
 * growth, moves and termination. Word tests build words directly and check their kinds, type
 * letters and argument counts. List tests check the order of equal names, lookup by short name,
 * and reference counts shared between lists.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/expr/ledra_prsdef.h"

namespace ledra {
namespace {

// A result slot as a parent node or the parser owns it.
struct TSlot {
  // Starts with a fresh ArgAllocSize block and the write position at its start; the rounding cases
  // below take this size as the growth quantum.
  TSlot() {
    Block = std::make_unique<char[]>(ArgAllocSize);
    Memory = Block.get();
    Pos = Memory;
    Size = ArgAllocSize;
  }
  // The writer is built over this slot's own fields, and the tests read those fields after
  // writing, so growth shows up in the slot itself.
  TDynamicType Writer() { return TDynamicType(Memory, Pos, Size, Block); }
  std::unique_ptr<char[]> Block;
  char* Memory;
  char* Pos;
  int32_t Size;
};

// A non-exact request gets the next multiple of the quantum strictly above it: 100 gives 128, but
// 64, already a multiple, gives 96, and 0 gives 32; an exact request keeps the asked size.
TEST(DynamicType, ResizeRoundsUpToTheNextQuantumUnlessExact) {
  const struct {
    int32_t Asked;
    bool Exact;
    int32_t Capacity;
  } cases[] = {{100, false, 128}, {64, false, 96}, {0, false, 32}, {100, true, 100}, {7, true, 7}};
  for (const auto& c : cases) {
    TSlot slot;
    slot.Writer().Resize(c.Asked, c.Exact);
    EXPECT_EQ(slot.Size, c.Capacity) << c.Asked;
    // After any resize, Memory still points at the block the slot owns.
    EXPECT_EQ(slot.Memory, slot.Block.get());
  }
}

TEST(DynamicType, GrowingKeepsContentAndPositionAndUpdatesTheSlot) {
  TSlot slot;
  TDynamicType w = slot.Writer();
  const std::string first(20, 'a');
  w.Append(first.data(), 20);
  const char* before = slot.Memory;
  const std::string second(50, 'b');
  w.Append(second.data(), 50);  // 20 + 50 + 4 > 32: grows
  EXPECT_NE(slot.Memory, before);
  // The position moved along with the copied content, so it ends 70 bytes past the new start.
  EXPECT_EQ(slot.Pos - slot.Memory, 70);
  // The capacity covers the 70 bytes plus the 4 the growth rule adds, and it stays a whole number
  // of quanta.
  EXPECT_GE(slot.Size, 74);
  EXPECT_EQ(slot.Size % ArgAllocSize, 0);
  // Reading Memory as a C string relies on the writer ending the content with a terminator.
  EXPECT_EQ(std::string(slot.Memory), first + second);
}

// A long text built by small appends must not be copied once per append.
TEST(DynamicType, ManyAppendsGrowTheBufferGeometrically) {
  TSlot slot;
  TDynamicType w = slot.Writer();
  std::string expected;
  int moves = 0;
  for (int i = 0; i < 100000; ++i) {
    const char* before = slot.Memory;
    const char c = static_cast<char>('a' + i % 26);
    w.Append(&c, 1);
    expected.push_back(c);
    // Each change of Memory counts as one reallocation and copy; growing by a fixed 32 bytes would
    // need about 3,125 moves to reach 100,000 bytes, far over the bound.
    if (slot.Memory != before) ++moves;
  }
  EXPECT_LE(moves, 20);  // doubling from 32 bytes reaches 100,000 in 12 steps
  EXPECT_EQ(slot.Pos - slot.Memory, 100000);
  EXPECT_EQ(std::string(slot.Memory), expected);
}

// Folding gives its writers a limit: outgrowing it throws before allocating and the slot keeps
// its buffer, content and position.
TEST(DynamicType, ALimitStopsGrowingBeforeAllocating) {
  TSlot slot;
  TDynamicType w = slot.Writer();
  w.SetLimit(100);
  const std::string text(60, 'a');
  w.Append(text.data(), 60);
  const char* before = slot.Memory;
  const int32_t size = slot.Size;
  // 60 + 60 = 120 goes past the limit of 100, so this throws before anything is allocated.
  EXPECT_THROW(w.Append(text.data(), 60), EResultLimit);
  // A fixed destination larger than the limit is refused the same way.
  EXPECT_THROW(w.FixedDest(1000), EResultLimit);
  EXPECT_EQ(slot.Memory, before);
  EXPECT_EQ(slot.Size, size);
  EXPECT_EQ(std::string(slot.Memory), text);
  w.Append("b", 1);  // within the limit it still grows
  EXPECT_EQ(std::string(slot.Memory), text + "b");
}

// The 'x' written first shows that even a zero-length append writes a terminator at the position
// and leaves the position unmoved.
TEST(DynamicType, AppendOfNothingStillTerminates) {
  TSlot slot;
  slot.Memory[0] = 'x';
  slot.Writer().Append("", 0);
  EXPECT_EQ(slot.Pos, slot.Memory);
  EXPECT_EQ(slot.Memory[0], '\0');
}

// The name always keeps the written text; the value loses its quotes only when both ends hold the
// same quote character, so a lone quote gives "" and mismatched or missing closing quotes keep
// everything.
TEST(Words, StringConstantNamesAndValues) {
  const struct {
    const char* Written;
    const char* Value;
  } cases[] = {
      {"'abc'", "abc"}, {"\"abc\"", "abc"}, {"'abc\"", "'abc\""}, {"''", ""},
      {"'", ""},        {"'abc", "'abc"},   {"abc", "abc"},
  };
  for (const auto& c : cases) {
    TStringConstant word(c.Written);
    EXPECT_EQ(word.Name(), c.Written);
    EXPECT_EQ(word.Value(), c.Value) << c.Written;
    EXPECT_STREQ(word.AsPointer(), c.Value);
  }
  // CreateAsValue takes its text as the value itself, so the quotes are kept.
  EXPECT_EQ(TStringConstant::CreateAsValue("'kept'")->Value(), "'kept'");
}

// The text is read with a point as the decimal mark; an empty text gives 0, while a bare exponent
// or an out-of-range value throws.
TEST(Words, FloatConstantReadsWithPointWhateverTheLocale) {
  EXPECT_EQ(TFloatConstant("x", "1.5e3").Value(), 1500.0);
  EXPECT_EQ(TFloatConstant("x", "").Value(), 0.0);
  EXPECT_EQ(TFloatConstant("x", ".25").Value(), 0.25);
  EXPECT_THROW(TFloatConstant("x", "1.5e"), EParserException);
  EXPECT_THROW(TFloatConstant("x", "1e999"), EParserException);
}

// Constants count as variables for parsing but cannot vary; an integer constant's name is its
// value in text.
TEST(Words, KindsAndTypeLetters) {
  int32_t i = 0;
  const char* text = "t";
  TIntegerVariable var("V", &i);
  TStringVariable str("S", &text);
  TIntegerConstant constant(-12);
  TLeftBracket bracket("(");
  TFunction fn("UPPERCASE", "UPPER", "S", 1, etString, nullptr, "");
  EXPECT_TRUE(var.IsVariable());
  EXPECT_TRUE(var.CanVary());
  EXPECT_TRUE(constant.IsVariable());
  EXPECT_FALSE(constant.CanVary());
  EXPECT_EQ(constant.Name(), "-12");
  EXPECT_FALSE(bracket.IsVariable());
  EXPECT_FALSE(fn.IsVariable());
  EXPECT_TRUE(fn.IsFunction());
  EXPECT_FALSE(fn.IsOperator());
  // A fixed length of -1 means none was set.
  EXPECT_EQ(str.FixedLen(), -1);
  str.SetFixedLen(20);
  EXPECT_EQ(*str.LenAsPointer(), 20);

  const auto oper = TFunction::CreateOper("+", "II", etInteger, nullptr, 40);
  EXPECT_TRUE(oper->IsOperator());
  EXPECT_EQ(oper->MinFunctionArg(), 2);
  EXPECT_EQ(oper->MaxFunctionArg(), 2);
  EXPECT_EQ(TFunction("STR", "", "FII", 1, etString, nullptr, "").MinFunctionArg(), 1);
  // With -1 as the minimum, every letter of the type spec is a required argument, so "SII" needs
  // 3.
  EXPECT_EQ(TFunction("F", "", "SII", -1, etString, nullptr, "").MinFunctionArg(), 3);

  // The type spec holds at most six argument letters; a seventh throws while constructing.
  try {
    TFunction("F", "", "IIIIIII", 1, etString, nullptr, "");
    FAIL() << "seven argument letters accepted";
  } catch (const EParserException& e) {
    EXPECT_STREQ(e.what(), "Too many arguments");
  }

  // Only the upper-case letters map to types; lower case and unknown letters give etUnknown.
  const std::string letters = "ISBLFDiXs";
  const TExpressionType types[] = {etInteger, etString, etBoolean, etLargeInt, etFloat,
                                   etDateTime, etUnknown, etUnknown, etUnknown};
  for (size_t k = 0; k < letters.size(); ++k)
    EXPECT_EQ(ExprCharToExprType(letters[k]), types[k]) << letters[k];
}

// Builds an integer operator with a chosen type spec, so words sharing one name can be told apart
// by TypeSpec.
PExprWord Oper(const std::string& Name, const std::string& Spec) {
  return PExprWord(TFunction::CreateOper(Name, Spec, etInteger, nullptr, 40));
}

// Words of one name lie in reverse order of adding (CC BB AA), and AddList, copying from the
// lowest index upward, reverses them back; the count of 2 on a covers only the two lists, not the
// local holder.
TEST(WordList, EqualNamesReverseAndAddListRestoresOrder) {
  TExpressList list;
  const PExprWord a = Oper("+", "AA"), b = Oper("+", "BB"), c = Oper("+", "CC");
  list.Add(a);
  list.Add(b);
  list.Add(c);
  list.Add(Oper("-", "II"));
  list.Add(Oper("*", "II"));
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list[0]->Name(), "*");
  EXPECT_EQ(list[1]->TypeSpec(), "CC");
  EXPECT_EQ(list[2]->TypeSpec(), "BB");
  EXPECT_EQ(list[3]->TypeSpec(), "AA");

  TExpressList copy;
  copy.AddList(list, 0, list.Count() - 1);
  EXPECT_EQ(copy[1]->TypeSpec(), "AA");
  EXPECT_EQ(copy[2]->TypeSpec(), "BB");
  EXPECT_EQ(copy[3]->TypeSpec(), "CC");
  EXPECT_EQ(a->RefCount(), 2u);
}

// Lookup matches the full name or the short name in any letter case, but never a bare prefix such
// as "UPP".
TEST(WordList, FoundByNameOrShortNameCaseInsensitively) {
  TExpressList list;
  list.Add(std::make_shared<TFunction>("UPPERCASE", "UPPER", "S", 1, etString, nullptr, ""));
  list.Add(std::make_shared<TFunction>("SUBSTR", "SUBS", "SII", 3, etString, nullptr, ""));
  list.Add(std::make_shared<TFunction>("UPPERX", "", "S", 1, etString, nullptr, ""));
  int32_t index = -1;
  for (const char* key : {"upper", "UPPERCASE", "Uppercase", "UPPER"}) {
    ASSERT_TRUE(list.Search(key, index)) << key;
    EXPECT_EQ(list[index]->Name(), "UPPERCASE") << key;
  }
  ASSERT_TRUE(list.Search("subs", index));
  EXPECT_EQ(list[index]->Name(), "SUBSTR");
  EXPECT_FALSE(list.Search("UPP", index));

  // A name match wins over a short-name match.
  int32_t value = 0;
  // A variable named "upper" now equals the short name UPPER; the search returns the variable
  // because a full-name match takes precedence.
  list.Add(std::make_shared<TIntegerVariable>("upper", &value));
  ASSERT_TRUE(list.Search("UPPER", index));
  EXPECT_TRUE(list[index]->IsVariable());
  // Ordering by name is intact after that insertion.
  for (int32_t k = 1; k < list.Count(); ++k)
    EXPECT_LE(CompareWordNames(list[k - 1]->Name(), list[k]->Name()), 0);
}

// RefCount counts the lists holding the word; the weak pointer shows it outlives the first list
// and is destroyed only when the second list goes.
TEST(WordList, AWordHeldByTwoListsIsDestroyedByTheLastToFreeIt) {
  auto first = std::make_unique<TExpressList>();
  auto second = std::make_unique<TExpressList>();
  std::weak_ptr<TExprWord> watch;
  {
    PExprWord word = std::make_shared<TFunction>("LOWERCASE", "LOWER", "S", 1, etString, nullptr, "");
    watch = word;
    first->Add(word);
    second->Add(word);
    EXPECT_EQ(word->RefCount(), 2u);
  }
  first.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(watch.lock()->RefCount(), 1u);
  int32_t index = -1;
  EXPECT_TRUE(second->Search("lower", index));
  second.reset();
  EXPECT_TRUE(watch.expired());
}

// DoFree takes the word out of the main list and the short-name list alike and drops the list's
// reference.
TEST(WordList, FreeingAWordRemovesItsShortName) {
  TExpressList list;
  auto word = std::make_shared<TFunction>("UPPERCASE", "UPPER", "S", 1, etString, nullptr, "");
  list.Add(word);
  list.DoFree(word);
  int32_t index = -1;
  EXPECT_FALSE(list.Search("UPPER", index));
  EXPECT_EQ(list.ShortList().Count(), 0);
  EXPECT_EQ(word->RefCount(), 0u);
}

// Check compares only the totals of left and right brackets, so a right bracket before a left one
// passes here; the extra left bracket makes the totals differ.
TEST(ExprCollection, BracketTotalsMustMatch) {
  TLeftBracket left("(");
  TRightBracket right(")");
  TExprCollection words;
  words.Add(&right);
  words.Add(&left);
  EXPECT_NO_THROW(words.Check());  // only the totals are checked here
  words.Add(&left);
  try {
    words.Check();
    FAIL();
  } catch (const EParserException& e) {
    EXPECT_STREQ(e.what(), "Unequal brackets");
  }
}

}  // namespace
}  // namespace ledra
