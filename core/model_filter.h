#pragma once
// Which products of a loaded model satisfy the property filter: a one-off walk over the table,
// and an index that answers the same question for many rules over one loaded model.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/joining_threads.h"
#include "ifc/common/load_model_snapshot.h"
#include "records/property_filter.h"

namespace core {

// The express ids of the products that satisfy an active rule (a product without the attribute
// never does), or of every product for an inactive rule; in the table's order, to be read as a set.
[[nodiscard]] std::vector<int> productsMatchingFilter(const ifc::LoadModelSnapshot& model,
                                                      const records::PropertyFilterRule& rule);

// The products of one loaded model as the property filter and the visibility reducer read them:
// one row per product in the table's order, each with its GlobalId class (products that share a
// non-empty GlobalId share a class; -1 for an empty GlobalId), and per (group, property) the
// distinct attribute texts with the one each row has. A rule is then evaluated once per distinct
// text rather than once per product, and without copying or case-folding any product's text.
//
// Lazy: the constructor only keeps a reference to the model; the rows are made on first use (or
// on a worker, see buildRowsInBackground) and each (group, property) column on the first rule
// that names it, spelled exactly so; all are kept for the life of the index. The model must
// outlive the index and stay unchanged. Not thread safe: one thread at a time calls its methods
// (the frame step keeps one per loaded model on the GUI thread).
class ModelFilterIndex {
public:
  struct Row {
    int expressId = 0;
    int globalIdClass = -1;
    const records::ProductProperties* product = nullptr; // into the model's table, never null
  };

  explicit ModelFilterIndex(const ifc::LoadModelSnapshot& model) : table(model) {}
  ModelFilterIndex(const ifc::LoadModelSnapshot&&) = delete;
  ModelFilterIndex(const ModelFilterIndex&) = delete;
  ModelFilterIndex& operator=(const ModelFilterIndex&) = delete;

  // Starts making the rows on a worker thread; the first method that needs them waits for it,
  // the destructor too. Does nothing once the rows exist or are being made, nor when no thread
  // can be started (the rows are then made on first use).
  void buildRowsInBackground();

  [[nodiscard]] const ifc::LoadModelSnapshot& model() const { return table; }
  [[nodiscard]] const std::vector<Row>& rows();
  [[nodiscard]] std::size_t globalIdClassCount();
  // -1 when no product has `globalId` (always for an empty one).
  [[nodiscard]] int globalIdClassOf(std::string_view globalId);

  // Per row, 1 when the product satisfies `rule` as productsMatchingFilter decides it, else 0.
  [[nodiscard]] std::vector<char> rowsMatching(const records::PropertyFilterRule& rule);

private:
  struct Column {
    std::vector<std::int32_t> valueOfRow;  // into `values`; -1 where the product lacks the attribute
    std::vector<const std::string*> values; // the distinct texts, in the order first met
  };

  // Waits for the worker, or makes the rows here.
  void buildRows();
  void fillRows();
  const Column& column(const std::string& group, const std::string& property);

  const ifc::LoadModelSnapshot& table;
  bool rowsBuilt = false;
  std::vector<Row> rowList;
  std::unordered_map<std::string_view, int> classByGlobalId; // views into the model's GlobalIds
  std::map<std::pair<std::string, std::string>, Column> columns;
  // Last: destroyed first, so the worker is joined before the rows it fills go.
  base::JoiningThreads rowsWorker;
};

} // namespace core
