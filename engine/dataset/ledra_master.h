// VOvoMasterLink: the data link by which a detail TLedra follows its master dataset. It compiles
// the detail's MasterFields expression against the master's table and tells the detail when the
// master's current record changes (so the detail's range is applied again) or the master goes
// away (so the range is lifted).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/expr/ledra_parser.h"
#include "framework/db.h"

namespace ledra {

class TLedra;

class VOvoMasterLink : public TDataLink {
 public:
  explicit VOvoMasterLink(TLedra* detail);
  ~VOvoMasterLink() override;

  TLedra* DetailDataSet() const { return FDetailDataSet; }
  // The master-fields expression: a dBase expression over the master's fields. Setting a
  // different text compiles it again (when the link is active).
  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const std::string& value);
  // The expression compiled for the current master.
  bool ValidExpression() const { return FValidExpression; }
  // The master dataset, null without a source or dataset. A master that is not a TLedra raises
  // EDatabaseError: only a table dataset's records can be read by the expression.
  TLedra* Master() const;
  // The compiled expression (bound to the master's table once the link is active).
  VOvoParser* Parser() const { return FParser.get(); }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  TLedra* FDetailDataSet;
  std::unique_ptr<VOvoParser> FParser;
  std::string FFieldNames;
  bool FValidExpression = false;
};

}  // namespace ledra
