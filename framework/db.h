// The dataset framework: the base dataset with its record-buffer ring, states, navigation,
// editing, bookmarks, filters and calculated fields; the field classes and field definitions; data
// sources and data links, through which data-aware controls follow a dataset.
//
// A concrete dataset (the table dataset, or a test's in-memory set) derives from TDataSet and
// overrides the protected virtual operations: it owns the layout of its record buffers (it
// allocates and frees them), knows its cursor and fetches records into buffers with GetRecord.
// The framework decides when to fetch, which buffer is active, and drives state changes.
//
// Invariants callers rely on:
//  1. State() is dsInactive exactly while the dataset is closed. While open and not in a
//     temporary state it is dsBrowse, dsEdit or dsInsert (dsSetKey when a subclass uses it).
//  2. The ring holds RecordCount-of-ring consecutive records of the cursor order; the active record
//     is one of them. IsEmpty() is true when the ring holds no record (never in dsInsert).
//     While no data source is attached and no filter or calculated field runs per record,
//     fetching the neighbours would go unnoticed, so Resync and Append keep only the active
//     record (navigation fetches the others when it reaches them); the ring is filled when a
//     data source is attached, and every fill is full while one is.
//  3. Field values are read from the active buffer, from the calculation buffer in dsCalcFields
//     and from the subclass's filter buffer in dsFilter. Field pointers stay valid until the
//     fields are destroyed: default fields at close, persistent fields with the dataset.
//  4. Every multi-step operation leaves the state unchanged when it fails (Post keeps dsEdit or
//     dsInsert, Edit stays in dsBrowse).
//  5. Before* events may call Abort() to cancel the operation silently; it then has no effect.
//  6. Everything runs on the thread that owns the dataset; nothing here is thread-safe.
//
// Field values on the program side are UTF-8 text, int64, double and date-times; the value forms
// exchanged with GetFieldData/SetFieldData ("native" forms) are:
//   ftString NUL-terminated bytes (DataSize = Size + 1); ftSmallint int16; ftWord uint16;
//   ftInteger, ftAutoInc int32; ftLargeint int64; ftBoolean 16-bit 0/1; ftFloat, ftCurrency double;
//   ftBCD int64 holding the amount x 10000; ftDate int32 day number (0001-01-01 = 1); ftTime int32
//   milliseconds since midnight; ftDateTime double date-time; ftBytes Size raw bytes.
// With nativeFormat false, ftDate and ftTime travel as date-time doubles instead.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors.h"
#include "framework/fieldtypes.h"
#include "framework/messages.h"
#include "framework/variant.h"
#include "platform/datetime.h"

namespace ledra {

class TDataSet;
class TDataSource;
class TDataLink;
class TField;
class TFieldDefs;

// ---------------------------------------------------------------------------------------------
// Small shared types

// A set of values of a small enumeration (at most 64 values).
template <typename E>
class TEnumSet {
 public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> items) {
    for (E e : items) Include(e);
  }
  constexpr bool Contains(E e) const { return ((FBits >> static_cast<unsigned>(e)) & 1u) != 0; }
  constexpr TEnumSet& Include(E e) {
    FBits |= uint64_t{1} << static_cast<unsigned>(e);
    return *this;
  }
  constexpr TEnumSet& Exclude(E e) {
    FBits &= ~(uint64_t{1} << static_cast<unsigned>(e));
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool operator==(const TEnumSet&) const = default;

 private:
  uint64_t FBits = 0;
};

// Record buffers belong to the dataset subclass: it allocates them (AllocRecordBuffer) with its own
// layout and the framework only passes the pointers around.
using TRecordBuffer = uint8_t*;

// A bookmark is an opaque copy of BookmarkSize() bytes; empty means "no bookmark".
using TBookmark = std::vector<uint8_t>;

// Ordinals are frozen: subclasses and messages rely on them (dsCalcFields is 5, dsFilter 6).
enum TDataSetState : uint8_t {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TEnumSet<TLocateOption>;
enum TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TEnumSet<TFilterOption>;
enum TResyncModeItem : uint8_t { rmExact, rmCenter };
using TResyncMode = TEnumSet<TResyncModeItem>;
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// What a dataset tells its data sources and links. The info argument of DataEvent carries a
// TField* (reinterpret_cast to intptr_t) for deFieldChange, deRecordChange (may be null) and
// deFocusControl, and the ring shift for deDataSetScroll (records moved that many ring positions
// towards the front; negative when they moved back).
enum TDataEvent : uint8_t {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl, deParentScroll, deConnectChange, deReconcileError, deDisabledStateChange
};

// Event handler types. Handlers receive the object that raised them.
using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
using TFieldNotifyEvent = std::function<void(TField&)>;
using TFieldGetTextEvent = std::function<void(TField&, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField&, const std::string& text)>;

// Formats value with a "0.00" style pattern: '0' a digit always shown, '#' a digit shown when
// significant, '.' the decimal point, ',' (anywhere in the integer part) thousands separators,
// "E+00"/"E-00" scientific notation, text in quotes and other characters copied as they are, and
// up to three sections "positive;negative;zero". The decimal point is always '.'. An empty
// pattern gives the shortest exact text of value.
std::string FormatFloat(const std::string& pattern, double value);

// ---------------------------------------------------------------------------------------------
// Blob streams

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// A growable in-memory byte stream with a position, handed out by CreateBlobStream. A dataset may
// derive its own (adding caching and write-back) and decide what happens when the holder lets go
// of it through the deleter of the TBlobStreamPtr it returns.
class TBlobStream {
 public:
  TBlobStream() = default;
  TBlobStream(const TBlobStream&) = delete;
  TBlobStream& operator=(const TBlobStream&) = delete;
  virtual ~TBlobStream() = default;

  uint8_t* Memory() { return FData.data(); }
  const uint8_t* Memory() const { return FData.data(); }
  int64_t Size() const { return static_cast<int64_t>(FData.size()); }
  // Grows with zero bytes or cuts; the position is kept (it may then lie past the end).
  virtual void SetSize(int64_t size);
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t position) { FPosition = position < 0 ? 0 : position; }
  // New position, never below 0.
  int64_t Seek(int64_t offset, TSeekOrigin origin);
  // Reads up to n bytes at the position; returns the count read (0 at or past the end).
  size_t Read(void* buffer, size_t n);
  // Writes n bytes at the position, growing the stream; returns n.
  size_t Write(const void* buffer, size_t n);
  // The bytes from the position to the end (the position moves to the end).
  std::string ReadString();
  // Writes the bytes of text at the position.
  void WriteString(std::string_view text) { Write(text.data(), text.size()); }
  // Empties the stream and sets the position to 0.
  void Clear();

 protected:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

using TBlobStreamPtr = std::shared_ptr<TBlobStream>;

// ---------------------------------------------------------------------------------------------
// Field definitions: the columns a dataset offers, before any field object exists.

class TFieldDef {
 public:
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType type) { FDataType = type; }
  // Characters for ftString, bytes for ftBytes, decimals for ftBCD; 0 for fixed-size types.
  int Size() const { return FSize; }
  void SetSize(int size) { FSize = size; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int precision) { FPrecision = precision; }
  bool Required() const { return FRequired; }
  void SetRequired(bool required) { FRequired = required; }
  // 1-based position in the collection: the FieldNo of the data field bound to it.
  int FieldNo() const { return FIndex + 1; }
  int Index() const { return FIndex; }
  TFieldDefs* Collection() const { return FOwner; }

 private:
  friend class TFieldDefs;
  TFieldDefs* FOwner = nullptr;
  int FIndex = 0;
  std::string FName;
  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FPrecision = 0;
  bool FRequired = false;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataSet = nullptr) : FDataSet(dataSet) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  // Appends a definition. Throws EDatabaseError for an empty name or a name already present
  // (compared without regard to case). The reference stays valid until Clear or destruction.
  TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  // i must be in [0, Count()).
  TFieldDef& operator[](int i) const { return *FItems[static_cast<size_t>(i)]; }
  TFieldDef& Items(int i) const { return (*this)[i]; }
  // Index of the definition named name (case-insensitive), or -1.
  int IndexOf(const std::string& name) const;
  // The definition named name (case-insensitive); throws "Field 'name' not found".
  TFieldDef& Find(const std::string& name) const;
  // Asks the dataset to rebuild its definitions (its InitFieldDefs).
  void Update();
  TDataSet* DataSet() const { return FDataSet; }

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
};

// ---------------------------------------------------------------------------------------------
// Fields: the value objects of the current record.

class TField {
 public:
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;
  virtual ~TField();

  // Identity and layout -------------------------------------------------------------------
  TDataSet* DataSet() const { return FDataSet; }
  const std::string& FieldName() const { return FFieldName; }
  // Only while the dataset is closed.
  void SetFieldName(const std::string& name);
  // The column title; the field name unless set.
  const std::string& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::string& label) { FDisplayLabel = label; }
  const std::string& DisplayName() const { return DisplayLabel(); }
  // 1-based column of a bound data field; -1 for calculated and lookup fields; 0 while unbound.
  int FieldNo() const { return FFieldNo; }
  TFieldKind FieldKind() const { return FFieldKind; }
  // Only while the dataset is closed.
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return FFieldKind == fkCalculated || FFieldKind == fkLookup; }
  TFieldType DataType() const { return FDataType; }
  int Size() const { return FSize; }
  // Only while the dataset is closed.
  virtual void SetSize(int size);
  // Bytes of the field's value in native form (see the table at the top of this file).
  virtual int DataSize() const;
  // Position of a calculated or lookup field's slot in the calculated-field area.
  int Offset() const { return FOffset; }
  int Index() const;
  void SetIndex(int index);
  bool Required() const { return FRequired; }
  void SetRequired(bool required) { FRequired = required; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible) { FVisible = visible; }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment alignment) { FAlignment = alignment; }
  // Characters a control should make room for.
  int DisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : DefaultDisplayWidth(); }
  void SetDisplayWidth(int width) { FDisplayWidth = width; }
  // Text crossing the program boundary goes through DataSet()->Translate when on (string fields
  // convert every value; blob streams of a field with this switch on convert their content).
  bool Transliterate() const { return FTransliterate; }
  void SetTransliterate(bool on) { FTransliterate = on; }
  virtual bool IsBlob() const { return false; }
  // The field is a default field created from the dataset's field definitions.
  bool IsDefault() const { return FDefault; }
  // Not read-only, bound, and the dataset can be modified.
  bool CanModify() const;

  // Lookup fields: the value of LookupResultField in LookupDataSet's record whose
  // LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* dataSet) { FLookupDataSet = dataSet; }
  const std::string& KeyFields() const { return FKeyFields; }
  void SetKeyFields(const std::string& names) { FKeyFields = names; }
  const std::string& LookupKeyFields() const { return FLookupKeyFields; }
  void SetLookupKeyFields(const std::string& names) { FLookupKeyFields = names; }
  const std::string& LookupResultField() const { return FLookupResultField; }
  void SetLookupResultField(const std::string& name) { FLookupResultField = name; }

  // Values ----------------------------------------------------------------------------------
  // Reading gives the current buffer's value (invariant 3); a null value reads as "", 0, false
  // or date-time 0. Writing needs an edit state (or dsCalcFields for calculated fields) and
  // throws EDatabaseError naming the field and the value when the field cannot hold it.
  bool IsNull() const;
  void Clear() { SetData(nullptr); }
  virtual std::string AsString() const;
  // AsString's text into value, reusing value's storage: a loop that reads a field of many
  // records this way allocates nothing once value has room for the longest text.
  virtual void AsStringInto(std::string& value) const { value = AsString(); }
  virtual void SetAsString(const std::string& value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual double AsCurrency() const { return AsFloat(); }
  virtual void SetAsCurrency(double value) { SetAsFloat(value); }
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  // Null for a null field, else the field's natural variant type.
  virtual TVariant AsVariant() const;
  // Null clears the field; other values go through the matching setter.
  virtual void SetAsVariant(const TVariant& value);
  TVariant Value() const { return AsVariant(); }
  void SetValue(const TVariant& value) { SetAsVariant(value); }

  // The text a control edits (Text) and shows (DisplayText); OnGetText/OnSetText replace them.
  std::string Text() const;
  void SetText(const std::string& text);
  std::string DisplayText() const;

  // Raw access in the native value form (or with nativeFormat false, date-times for ftDate and
  // ftTime). buffer must hold DataSize() bytes (8 for a non-native date); it may be null to only
  // ask whether the field has a value. Returns false for a null value.
  inline bool GetData(void* buffer, bool nativeFormat = true) const;
  // buffer null makes the field null.
  void SetData(const void* buffer, bool nativeFormat = true);

  // Runs OnValidate with the proposed native value visible through the field's getters.
  // Called by datasets from SetFieldData before a data field changes.
  void Validate(const void* buffer);
  // Runs OnChange; the dataset calls it when the field's value changed.
  void Change();
  // Focus requests are not needed without a widget library of our own; kept for data links.
  void FocusControl();

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

 protected:
  TField(TFieldType type, int size);
  void SetDataType(TFieldType type) { FDataType = type; }
  virtual void GetText(std::string& text, bool displayText) const;
  virtual void SetTextValue(const std::string& text) { SetAsString(text); }
  virtual int DefaultDisplayWidth() const { return 10; }
  // While Validate runs: reads see the proposed value, not the dataset's.
  bool Validating() const { return FValidating; }
  // GetData while validating or without a dataset (an error then).
  bool GetDataOffDataSet(void* buffer, bool nativeFormat) const;
  // Errors naming this field.
  [[noreturn]] void AccessError(const char* typeName) const;
  [[noreturn]] void InvalidValue(const std::string& value) const;
  [[noreturn]] void RangeError(const std::string& value, const std::string& min, const std::string& max) const;

 private:
  friend class TDataSet;
  friend class TFields;
  friend std::unique_ptr<TField> NewField(TFieldType type, const std::string& name, int size);
  TDataSet* FDataSet = nullptr;
  std::string FFieldName;
  std::string FDisplayLabel;
  TFieldType FDataType;
  TFieldKind FFieldKind = fkData;
  int FSize;
  int FFieldNo = 0;
  int FOffset = 0;
  int FDisplayWidth = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FVisible = true;
  bool FTransliterate = false;
  bool FDefault = false;
  TAlignment FAlignment = taLeftJustify;
  TDataSet* FLookupDataSet = nullptr;
  std::string FKeyFields, FLookupKeyFields, FLookupResultField;
  // While Validate runs: the proposed value (native form, null when nullptr).
  bool FValidating = false;
  const void* FValidateBuffer = nullptr;
};

class TStringField : public TField {
 public:
  explicit TStringField(int size = 20);
  int DataSize() const override { return Size() + 1; }
  // The value as stored (no translation), without the terminating NUL.
  std::string RawValue(bool& isNull) const;
  std::string AsString() const override;
  void AsStringInto(std::string& value) const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsString(std::to_string(value)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsString(std::to_string(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override { SetAsString(value ? "T" : "F"); }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  TVariant AsVariant() const override;
  // Trailing blanks stay as stored; values longer than Size() bytes (after translation) are cut.
  bool FixedChar() const { return DataType() == ftFixedChar; }

 protected:
  TStringField(TFieldType type, int size);
  int DefaultDisplayWidth() const override { return Size(); }
};

// Base of the number fields: right-aligned, with optional display and edit formats.
class TNumericField : public TField {
 public:
  const std::string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::string& format) { FDisplayFormat = format; }
  const std::string& EditFormat() const { return FEditFormat; }
  void SetEditFormat(const std::string& format) { FEditFormat = format; }

 protected:
  TNumericField(TFieldType type, int size);
  void GetText(std::string& text, bool displayText) const override;

 private:
  std::string FDisplayFormat, FEditFormat;
};

// ftInteger (int32) and the narrower integer types, with their range checks.
class TIntegerField : public TNumericField {
 public:
  TIntegerField();
  int DataSize() const override { return 4; }
  int64_t MinValue() const { return FMinValue; }
  int64_t MaxValue() const { return FMaxValue; }
  std::string AsString() const override;
  void AsStringInto(std::string& value) const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double value) override;
  bool AsBoolean() const override { return AsLargeInt() != 0; }
  void SetAsBoolean(bool value) override { SetAsLargeInt(value ? 1 : 0); }
  TVariant AsVariant() const override;

 protected:
  TIntegerField(TFieldType type, int64_t minValue, int64_t maxValue);
  // Native value widened to 64 bits; false when null.
  virtual bool GetValue(int64_t& value) const;
  virtual void SetValue64(int64_t value);

 private:
  int64_t FMinValue, FMaxValue;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField();
  int DataSize() const override { return 2; }

 protected:
  bool GetValue(int64_t& value) const override;
  void SetValue64(int64_t value) override;
};

class TWordField : public TIntegerField {
 public:
  TWordField();
  int DataSize() const override { return 2; }

 protected:
  bool GetValue(int64_t& value) const override;
  void SetValue64(int64_t value) override;
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField();
};

// ftLargeint: an int64. A dataset may store numbers in such a column that no int64 holds (one
// beyond the 64-bit range, written by another program): the field then reads as that number's
// double (AsFloat, AsVariant, AsString as a float field gives it) instead of 0, and AsLargeInt
// rounds it or reports it out of range.
class TLargeintField : public TIntegerField {
 public:
  TLargeintField();
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void AsStringInto(std::string& value) const override;
  int64_t AsLargeInt() const override;
  double AsFloat() const override;
  TVariant AsVariant() const override;

 protected:
  bool GetValue(int64_t& value) const override;
  void SetValue64(int64_t value) override;
  int DefaultDisplayWidth() const override { return 15; }

 private:
  // Reads the value: false when null; else the int64 in value, or, when the int64 form cannot
  // hold the stored number (it reads as 0 there), isBeyond set and the number's double in beyond.
  bool ReadValue(int64_t& value, double& beyond, bool& isBeyond) const;
};

// ftFloat: a double. AsString (and Text without an EditFormat) gives the shortest text that reads
// back as the same double, in plain digits unless the number is very large or small, so writing
// the text back never changes the value. A Precision below 17 set by the program cuts AsString to
// that many significant digits instead.
class TFloatField : public TNumericField {
 public:
  TFloatField();
  int DataSize() const override { return 8; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int precision);
  // Currency fields format their default display text with two decimals.
  bool Currency() const { return FCurrency; }
  void SetCurrency(bool on) { FCurrency = on; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TVariant AsVariant() const override;

 protected:
  TFloatField(TFieldType type);
  void GetText(std::string& text, bool displayText) const override;

 private:
  int FPrecision = 17;
  bool FCurrency = false;
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField();
};

// ftBCD: an exact decimal kept as int64 = amount x 10000 (four decimals). Size is the number of
// decimals shown (at most 4), Precision the total digits.
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(int size = 4);
  int DataSize() const override { return 8; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int precision) { FPrecision = precision; }
  // The raw scaled value; false when null.
  bool GetScaled(int64_t& scaled) const;
  void SetScaled(int64_t scaled);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetScaled(int64_t{value} * 10000); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  double AsCurrency() const override { return AsFloat(); }
  void SetAsCurrency(double value) override { SetAsFloat(value); }
  TVariant AsVariant() const override;

 private:
  int FPrecision = 18;
};

// ftBoolean: a 16-bit 0/1. DisplayValues "true text;false text" ("True;False" by default) are the
// texts shown and accepted (case-insensitive, a non-empty prefix is enough).
class TBooleanField : public TField {
 public:
  TBooleanField();
  int DataSize() const override { return 2; }
  const std::string& DisplayValues() const { return FDisplayValues; }
  void SetDisplayValues(const std::string& values);
  std::string AsString() const override;
  void AsStringInto(std::string& value) const override;
  void SetAsString(const std::string& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
  void SetAsInteger(int32_t value) override { SetAsBoolean(value != 0); }
  TVariant AsVariant() const override;

 private:
  std::string FDisplayValues = "True;False";
  std::string FTrueText = "True", FFalseText = "False";
};

// ftDateTime (a double), and the base of TDateField (native int32 day number) and TTimeField
// (native int32 milliseconds). Texts are ISO: "YYYY-MM-DD", "HH:MM:SS", "YYYY-MM-DD HH:MM:SS"
// (a date-time at midnight shows only its date). Setting text accepts the same forms.
class TDateTimeField : public TField {
 public:
  TDateTimeField();
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void AsStringInto(std::string& value) const override;
  void SetAsString(const std::string& value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  TVariant AsVariant() const override;

 protected:
  TDateTimeField(TFieldType type);
  int DefaultDisplayWidth() const override { return 19; }
};

class TDateField : public TDateTimeField {
 public:
  TDateField();
  int DataSize() const override { return 4; }

 protected:
  int DefaultDisplayWidth() const override { return 10; }
};

class TTimeField : public TDateTimeField {
 public:
  TTimeField();
  int DataSize() const override { return 4; }

 protected:
  int DefaultDisplayWidth() const override { return 8; }
};

// ftBytes: Size raw bytes. AsString gives the bytes as they are; DisplayText shows them in hex.
class TBytesField : public TField {
 public:
  explicit TBytesField(int size = 16);
  int DataSize() const override { return Size(); }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  TVariant AsVariant() const override;

 protected:
  TBytesField(TFieldType type, int size);
  void GetText(std::string& text, bool displayText) const override;
};

// Blob fields keep their value outside the record buffer and are read and written through the
// dataset's CreateBlobStream. AsString is the stream's whole content; any translation of the
// content is the stream's business (it sees the field's Transliterate switch).
class TBlobField : public TField {
 public:
  TBlobField();
  bool IsBlob() const override { return true; }
  int DataSize() const override { return 0; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  TVariant AsVariant() const override;
  int64_t BlobSize() const;

 protected:
  TBlobField(TFieldType type);
  void GetText(std::string& text, bool displayText) const override;
};

class TMemoField : public TBlobField {
 public:
  TMemoField();

 protected:
  TMemoField(TFieldType type);
  // DisplayText of a memo is its text.
  void GetText(std::string& text, bool displayText) const override;
};

class TGraphicField : public TBlobField {
 public:
  TGraphicField();
};

// A new field object of the class that holds type (ftFixedChar, ftWideString, ftGuid give
// TStringField; ftVarBytes TBytesField; ftFmtMemo TMemoField; ftDBaseOle, ftParadoxOle,
// ftTypedBinary, ftOraBlob TBlobField). Throws EDatabaseError for types no field class holds.
std::unique_ptr<TField> NewField(TFieldType type, const std::string& name, int size = 0);

// The field objects of a dataset, in Index order. The dataset owns them.
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : FDataSet(dataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(FList.size()); }
  // i must be in [0, Count()).
  TField& operator[](int i) const { return *FList[static_cast<size_t>(i)]; }
  // Case-insensitive; null when absent.
  TField* FindField(const std::string& name) const;
  // Case-insensitive; throws "Field 'name' not found".
  TField& FieldByName(const std::string& name) const;
  // The data field bound to column fieldNo (1-based), or null.
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField* field) const;

 private:
  friend class TDataSet;
  friend class TField;
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TField>> FList;
};

// ---------------------------------------------------------------------------------------------
// The dataset

// State diagram:
//   dsInactive --Open--> dsBrowse --Edit--> dsEdit --Post/Cancel--> dsBrowse
//   dsBrowse --Insert/Append--> dsInsert --Post/Cancel--> dsBrowse
//   dsBrowse --Delete--> dsBrowse;  any --Close--> dsInactive
//   Temporary states (dsCalcFields, dsFilter, dsNewValue, ...) are entered with SetTempState and
//   left with RestoreState around a single computation; they send no notifications.
class TDataSet {
 public:
  TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;
  // A subclass must close the dataset in its own destructor (call Destroying()): closing calls
  // virtual operations that no longer exist once ~TDataSet runs.
  virtual ~TDataSet();

  // Opening and closing ------------------------------------------------------------------
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool active);
  // BeforeOpen; InternalOpen; ring sized and filled; dsBrowse; AfterOpen; AfterScroll unless
  // empty. When InternalOpen throws, the close path runs and the error propagates.
  void Open() { SetActive(true); }
  // Posts a pending edit first (the browse check); BeforeClose; dsInactive; buffers freed;
  // InternalClose; AfterClose.
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  bool Modified() const { return FModified; }

  // Navigation (each does the browse check first, posting a pending edit) -----------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves distance records (negative: back); returns how many were actually moved (signed).
  int MoveBy(int distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return FRecordCount == 0; }
  // Through the subclass (GetRecNo / SetRecNo / GetRecordCount); -1 when it cannot tell.
  int RecNo() const { return GetRecNo(); }
  virtual void SetRecNo(int value);
  int RecordCount() const { return GetRecordCount(); }
  // Re-reads the records around the active one.
  void Refresh();
  // Refills the ring around the record under the cursor (see the implementation notes); when
  // nothing would notice the neighbours only that record is fetched (invariant 2).
  // rmExact: throws "Could not find the requested record." when it is gone; rmCenter: puts it in
  // the middle of the ring instead of keeping the active position.
  virtual void Resync(TResyncMode mode);
  // Posts (or cancels, when unmodified) a pending edit or insert; throws when inactive.
  void CheckBrowseMode() {
    // Browsing with no controls to ask: every step a program takes starts here.
    if (FState != dsBrowse || !FDataSources.empty()) CheckBrowseModeSlow();
  }
  void CheckActive() const;
  void CheckInactive() const;
  // The cursor no longer stands on a known buffer / bring it to the active record.
  void CursorPosChanged() { FCurrentRecord = -1; }
  void UpdateCursorPos();

  // Bookmarks ------------------------------------------------------------------------------
  int BookmarkSize() const { return FBookmarkSize; }
  // Empty when there is no current record or it has no bookmark yet (a new record).
  TBookmark GetBookmark() const;
  // Browse check; BeforeScroll; InternalGotoBookmark; exact centred resync; AfterScroll.
  // An empty bookmark does nothing; one of the wrong size throws.
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0, 1; an empty (missing) bookmark orders after a present one.
  virtual int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const;

  // Editing --------------------------------------------------------------------------------
  bool CanModify() const { return GetCanModify(); }
  // Active check (via the browse check); "Dataset is read-only."; BeforeInsert; BeforeScroll;
  // a new buffer before the active record; OnNewRecord; dsInsert; AfterInsert; AfterScroll.
  void Insert();
  // As Insert, but the new record goes after the last record and the ring shows the end.
  void Append();
  // Nothing in dsEdit/dsInsert. Active check; "Dataset is read-only."; "The dataset is empty";
  // BeforeEdit; InternalEdit under OnEditError; dsEdit; AfterEdit.
  void Edit();
  // "Dataset not in edit or insert mode" outside them; links push their edits (UpdateRecord);
  // BeforePost; InternalPost under OnPostError; dsBrowse; resync; AfterPost.
  void Post();
  // Nothing outside dsEdit/dsInsert. BeforeCancel; InternalCancel; dsBrowse; AfterCancel.
  void Cancel();
  // "Dataset is read-only."; active check; in dsInsert only cancels; "The dataset is empty";
  // BeforeDelete; BeforeScroll; InternalDelete under OnDeleteError; dsBrowse; resync;
  // AfterDelete; AfterScroll.
  void Delete();
  // Insert/Append, then the values in field order (null values are skipped), then Post.
  void InsertRecord(const std::vector<TVariant>& values);
  void AppendRecord(const std::vector<TVariant>& values);
  // Assigns values in field order; needs an edit state.
  void SetFields(const std::vector<TVariant>& values);
  // Makes every data field of the edited record null.
  void ClearFields();
  // Asks data links to write pending control values into the fields (deUpdateRecord).
  void UpdateRecord();

  // Fields ---------------------------------------------------------------------------------
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  const TFieldDefs& FieldDefs() const { return FFieldDefs; }
  TFields& Fields() { return FFields; }
  const TFields& Fields() const { return FFields; }
  int FieldCount() const { return FFields.Count(); }
  TField* FindField(const std::string& name) const { return FFields.FindField(name); }
  TField& FieldByName(const std::string& name) const { return FFields.FieldByName(name); }
  // Fields named in a ';'-separated list (blanks around names ignored); throws for a missing one.
  std::vector<TField*> GetFieldList(const std::string& names) const;
  // The value of one field, or an array of values for several ';'-separated names.
  TVariant FieldValues(const std::string& names) const;
  // Adds a persistent field (the dataset must be closed); returns it.
  TField& AddField(std::unique_ptr<TField> field);
  // Removes and destroys a persistent field (the dataset must be closed).
  void RemoveField(TField& field);
  // True while the data fields are the default ones made from the field definitions.
  bool DefaultFields() const { return FDefaultFields; }
  // Bytes of the calculated-field area: sum of DataSize + 1 over calculated and lookup fields.
  int CalcFieldsSize() const { return FCalcFieldsSize; }
  // Re-reads the field definitions (InitFieldDefs).
  void UpdateFieldDefs() { InitFieldDefs(); }

  // Field data access (for the field classes and for subclasses) ---------------------------
  // Native form (see the top of this file). The subclass reads the current buffer (invariant 3).
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  // Native form; buffer null sets null. A subclass validates (TField::Validate) in edit states
  // and sends deFieldChange unless in dsCalcFields, dsFilter or dsNewValue.
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // With nativeFormat false, ftDate and ftTime values are date-time doubles; the base converts
  // around the two-argument forms.
  bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
  void SetFieldData(TField* field, const void* buffer, bool nativeFormat);
  // The value of string field `field` in the current buffer as its AsString gives it, into
  // value (its storage reused): the stored text up to its first NUL, through TranslateText when
  // the field transliterates; empty for a null value. The base reads it with GetFieldData; a
  // dataset that can see its stored text may give the same result without copying it first.
  // The dataset is open.
  virtual void GetStringValue(TField* field, std::string& value);
  // The value of data field `field` in the current buffer in the form `form` (see the top of
  // this file) instead of the field's own; buffer holds that form. How a field reads a stored
  // value its own form cannot hold (a number in an integer column beyond 64 bits, as ftFloat).
  // False when the value is null or the dataset keeps no other form; the base keeps none.
  virtual bool GetFieldDataAs(TField* field, void* buffer, TFieldType form);
  // A stream over a blob field's value in the current record. bmWrite/bmReadWrite need an edit
  // state ("Dataset not in edit or insert mode"). The base throws: blobs need subclass support.
  virtual TBlobStreamPtr CreateBlobStream(TField* field, TBlobStreamMode mode);

  // Text translation between the program's UTF-8 and the dataset's stored text. src and dest are
  // NUL-terminated; dest may equal src and must have room for the converted text. Returns the
  // length of dest. The base copies.
  virtual int Translate(const char* src, char* dest, bool toOem);
  // Translate on a string, with a buffer large enough for any conversion.
  std::string TranslateString(const std::string& text, bool toOem) { return TranslateText(text, toOem); }
  // The same for a text that need not be NUL-terminated (it ends at its first NUL). Fields call
  // this for every value they read or write; a dataset may override it with a faster path that
  // gives the same result as Translate.
  virtual std::string TranslateText(std::string_view text, bool toOem);
  // TranslateText's result in out, whose storage is reused: setters translate every value they
  // write through here, so text that needs no conversion costs no allocation. The base assigns
  // TranslateText's result; an override gives the same text. text must not view out.
  virtual void TranslateTextInto(std::string_view text, bool toOem, std::string& out);

  // Searching and filtering ----------------------------------------------------------------
  // Moves to the first record whose keyFields equal keyValues (one value, or an array with one
  // value per field). The base scans from the first record with the navigation methods;
  // string fields compare case-insensitively with loCaseInsensitive and match a prefix of the
  // last key field with loPartialKey. Not found: the position is kept and false returned.
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
  // The value(s) of resultFields in the first record matching the keys, or null; the position
  // is kept.
  virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                          const std::string& resultFields);
  // Moves to the next (goForward) or prior record that passes the filter, starting at the
  // first/last record when restart; returns whether one was found (Found()). The base tests
  // OnFilterRecord.
  virtual bool FindRecord(bool restart, bool goForward);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return FFound; }
  const std::string& Filter() const { return FFilterText; }
  // Stores the text; when open and filtered, refreshes. Same text: nothing happens.
  virtual void SetFilterText(const std::string& value);
  bool Filtered() const { return FFiltered; }
  // Stores the switch; when it changes on an open dataset, refreshes.
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  void SetFilterOptions(TFilterOptions options) { FFilterOptions = options; }

  // Data-aware controls --------------------------------------------------------------------
  // While disabled (counted), display notifications are held back; the last EnableControls
  // sends the state change that happened meanwhile and one deDataSetChange.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }
  // The master data source of a linked dataset, or null.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Refreshes index definitions; nothing in the base.
  virtual void UpdateIndexDefs() {}
  // Handles an event and tells the data sources (see TDataEvent for info).
  void DataEvent(TDataEvent event, intptr_t info = 0) {
    // With no data source and controls enabled, only a field change has anything to do.
    if (event != deFieldChange && FDataSources.empty() && FDisableCount == 0) return;
    DataEventSlow(event, info);
  }

  // Events ---------------------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;
  TFilterRecordEvent OnFilterRecord;

 protected:
  // Buffers the framework holds (invariant 3); null when none.
  TRecordBuffer ActiveBuffer() const {
    return FRecordCount == 0 ? nullptr : FBuffers[static_cast<size_t>(FActiveRecord)];
  }
  TRecordBuffer TempBuffer() const { return FTempBuffer; }
  // The buffer whose calculated fields are being computed in dsCalcFields; the active buffer in
  // every other state (so calculated fields assigned while editing land in the edited record).
  TRecordBuffer CalcBuffer() const {
    return FState == dsCalcFields && FCalcBuffer != nullptr ? FCalcBuffer : ActiveBuffer();
  }
  // Number of record buffers in the ring (0 while closed).
  int BufferCount() const { return FBufferCount; }
  void SetBookmarkSize(int size) { FBookmarkSize = size; }
  // For a subclass's own FindRecord: what Found() reports afterwards.
  void SetFound(bool value) { FFound = value; }

  // State changes.
  void SetState(TDataSetState value);
  // Switches state without notifications; returns the previous state for RestoreState.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);

  // Fields: default fields from the field definitions, and their binding to columns.
  void CreateFields();
  // Destroys the default fields (persistent ones stay).
  void DestroyFields();
  // Binding sets FieldNo of data fields from the definitions (type checked, size adopted) and
  // lays out calculated fields (Offset, CalcFieldsSize); unbinding resets them.
  void BindFields(bool binding);
  // Computes the calculated and lookup fields of buffer in dsCalcFields (ClearCalcFields,
  // lookups, OnCalcFields). Does nothing when there are none.
  virtual void GetCalcFields(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer /*buffer*/) {}
  // OnFilterRecord, when set, may reject the record being filtered.
  void DoOnFilterRecord(bool& accept);
  // Name-by-name compare of key fields against values, with the Locate options (used by the
  // base Locate and Lookup; fields read the current buffer).
  bool KeyFieldsMatch(const std::vector<TField*>& fields, const TVariant& keyValues,
                      TLocateOptions options) const;

  // Event raisers (subclasses call the scroll ones from their own moves).
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();

  // Virtual operations a subclass provides -------------------------------------------------
  // Buffer management: one block per record with the subclass's layout.
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  // Frees buffer and sets it to null.
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual uint16_t GetRecordSize() const { return 0; }
  // Fetches into buffer: gmNext/gmPrior move the cursor first, gmCurrent reads where it stands.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  // Cursor before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // A buffer fill: every run of cursor moves and GetRecord calls by which the framework fills
  // its ring (opening, First, Last, MoveBy, Resync, Append, ...) lies between one BeginFill and
  // one EndFill, so a subclass can read the records of one fill as one snapshot. EndFill follows
  // every BeginFill, also when the fill fails; fills do not nest (an operation inside another's
  // fill joins it), and no GetRecord of the framework runs outside a fill.
  virtual void BeginFill() {}
  virtual void EndFill() noexcept {}
  // The scope of a buffer fill: the outermost one calls BeginFill and EndFill. A subclass's own
  // runs of reads (searches, index positioning) take one too.
  class TFillScope {
   public:
    explicit TFillScope(TDataSet& dataSet);
    ~TFillScope();
    TFillScope(const TFillScope&) = delete;
    TFillScope& operator=(const TFillScope&) = delete;

   private:
    TDataSet& FDataSet;
  };
  // Bookmark bytes and flag of a buffer.
  virtual void GetBookmarkData(TRecordBuffer /*buffer*/, void* /*data*/) const {}
  virtual void SetBookmarkData(TRecordBuffer /*buffer*/, const void* /*data*/) {}
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) = 0;
  // Puts the cursor on the record of bookmark (BookmarkSize bytes). The base throws.
  virtual void InternalGotoBookmark(const void* bookmark);
  // Puts the cursor on the record held in buffer. The base goes to the buffer's bookmark.
  virtual void InternalSetToRecord(TRecordBuffer buffer);
  virtual void InitFieldDefs() { InternalInitFieldDefs(); }
  virtual void InternalInitFieldDefs() = 0;
  // Fills buffer with a new, blank record.
  virtual void InternalInitRecord(TRecordBuffer buffer);
  virtual void InternalEdit() {}
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual void InternalDelete();
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  virtual void InternalRefresh() {}
  // Called in a catch block when an error cannot propagate (closing while destroying).
  virtual void InternalHandleException() {}
  virtual bool GetCanModify() const { return true; }
  virtual int GetRecordCount() const { return -1; }
  virtual int GetRecNo() const { return -1; }

  // For subclass destructors: closes the dataset; errors go to InternalHandleException.
  void Destroying() noexcept;

 private:
  // The parts of CheckBrowseMode and DataEvent past their inline fast paths.
  void CheckBrowseModeSlow();
  void DataEventSlow(TDataEvent event, intptr_t info);
  friend class TDataLink;
  friend class TDataSource;
  friend class TField;

  void OpenCursor();
  void CloseCursor();
  void AllocateBuffers(int count);
  void FreeBuffers();
  void SetBufferCount(int count);
  void UpdateBufferCount();
  void ClearBuffers();
  void SetCurrentRecord(int index);
  bool FetchNext(int& shift);
  bool FetchPrior(int& shift);
  int GetNextRecords(int& shift);
  int GetPriorRecords(int& shift);
  void InitRecord(TRecordBuffer buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void RemoveActiveSlot();
  // Whether fetching the active record's neighbours into the ring can be noticed: a data source
  // may display them, or code runs on every record fetched (a filter, calculated fields). Without
  // that the ring need not hold them (invariant 2).
  bool RingFillNeeded() const { return !FDataSources.empty() || FFiltered || FHasCalcFields; }
  // Fills a ring that Resync or Append left holding only the active record: forward from the last
  // record, then backward from the first, as far as the buffers reach.
  void FillPartialRing();
  void NotifyDataSources(TDataEvent event, intptr_t info);
  void CalculateFields(TRecordBuffer buffer);
  void RunEvent(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  template <typename Op>
  void TryDoing(Op op, const TDataSetErrorEvent& errorEvent);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  bool IsLinkedTo(const TDataSource* source) const;

  TDataSetState FState = dsInactive;
  TFieldDefs FFieldDefs;
  TFields FFields;
  std::vector<TDataSource*> FDataSources;
  // Ring buffers [0, FBufferCount), then the spare fetch buffer; FTempBuffer separately.
  std::vector<TRecordBuffer> FBuffers;
  TRecordBuffer FTempBuffer = nullptr;
  TRecordBuffer FCalcBuffer = nullptr;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  int FBookmarkSize = 0;
  int FCalcFieldsSize = 0;
  int FDisableCount = 0;
  int FTempStateDepth = 0;
  int FFillDepth = 0;
  TDataSetState FDisableState = dsInactive;
  bool FDisabledEventPending = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFound = false;
  bool FDefaultFields = false;
  bool FFiltered = false;
  bool FHasCalcFields = false;
  bool FDestroying = false;
  // Resync or an Append left the ring with only the records it needed (RingFillNeeded was false).
  bool FRingPartial = false;
  TFilterOptions FFilterOptions;
  std::string FFilterText;
};

// Every field value read passes here: the common case goes straight to the dataset.
inline bool TField::GetData(void* buffer, bool nativeFormat) const {
  if (FValidating || FDataSet == nullptr) return GetDataOffDataSet(buffer, nativeFormat);
  if (!FDataSet->Active()) return false;
  auto* self = const_cast<TField*>(this);
  // Only dates and times differ between the native and the date-time forms.
  if (nativeFormat || (FDataType != ftDate && FDataType != ftTime))
    return FDataSet->GetFieldData(self, buffer);
  return FDataSet->GetFieldData(self, buffer, nativeFormat);
}

// ---------------------------------------------------------------------------------------------
// Data sources and links

// Connects data links (controls) to one dataset and passes its notifications on.
class TDataSource {
 public:
  TDataSource() = default;
  explicit TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;
  // Detaches from the dataset and from every link (links become inactive).
  ~TDataSource();

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);
  // When on (the default), a control's edit request puts a browsing dataset in dsEdit (or
  // dsInsert when it is empty).
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool on) { FAutoEdit = on; }
  // A disabled source looks inactive to its links.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool on);
  // The dataset's state as the links see it (dsInactive when disabled or without dataset).
  TDataSetState State() const { return FState; }
  // The AutoEdit request: Edit (or Insert on an empty dataset) when browsing and AutoEdit is on.
  void Edit();
  bool IsLinkedTo(const TDataSet* dataSet) const;

  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&)> OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, intptr_t info);
  void NotifyLinks(TDataEvent event, intptr_t info);
  void UpdateState();
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FLinks;
  TDataSetState FState = dsInactive;
  bool FAutoEdit = true;
  bool FEnabled = true;
};

// A control's view of a dataset through a data source: a window of BufferCount records of the
// dataset's ring around the active record. Subclasses override the notifications.
//
// To read another row of the window: SetActiveRecord(row) (0 <= row < RecordCount()), read the
// fields, and set the previous ActiveRecord back before doing anything else with the dataset.
class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
  // The source's dataset is open (and the source enabled).
  bool Active() const { return FActive; }
  // The dataset is in an edit state and the link is not read-only.
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool readOnly);
  // Rows this link shows; the dataset keeps at least this many records buffered.
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int count);
  // Records in the window (at most BufferCount).
  int RecordCount() const;
  // The active record's row in the window.
  int ActiveRecord() const;
  void SetActiveRecord(int row);
  bool Bof() const;
  bool Eof() const;
  // The dataset's MoveBy; returns the distance moved.
  int MoveBy(int distance);
  // Asks the source for an edit state (AutoEdit); returns Editing().
  bool Edit();
  // Runs UpdateData unless already running (the dataset's deUpdateRecord ends up here too).
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* /*field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}
  // First ring index of the window (for subclasses that want the raw position).
  int FirstRecord() const { return FFirstRecord; }

 private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void UpdateEditing();
  int MoveWindow(int shift);

  TDataSource* FDataSource = nullptr;
  int FBufferCount = 1;
  int FFirstRecord = 0;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

}  // namespace ledra
