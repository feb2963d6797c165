/*
 * Answers which products of a loaded model satisfy a property filter, by one walk over the product
 * table or through an index that keeps its work for later rules. Index queries that need rows go
 * through buildRows first, which joins the worker or fills the rows on the calling thread. A rule
 * is then tested against the distinct texts of one cached column, and the verdicts are spread over
 * the rows.
 */
#include "core/model_filter.h"

namespace core {

std::vector<int> productsMatchingFilter(const ifc::LoadModelSnapshot& model, const records::PropertyFilterRule& rule) {
  std::vector<int> ids;
  const bool active = records::isPropertyFilterActive(rule);
  for (const auto& [id, product] : model.productsById) {
    if (active) {
      const auto text = records::lookupFilterAttribute(product, rule.group, rule.property);
      if (!text || !records::matchesPropertyFilter(*text, rule)) continue;
    }
    ids.push_back(id);
  }
  return ids;
}

const std::vector<ModelFilterIndex::Row>& ModelFilterIndex::rows() {
  buildRows();
  return rowList;
}

std::size_t ModelFilterIndex::globalIdClassCount() {
  buildRows();
  return classByGlobalId.size();
}

int ModelFilterIndex::globalIdClassOf(std::string_view globalId) {
  buildRows();
  const auto found = classByGlobalId.find(globalId);
  return found == classByGlobalId.end() ? -1 : found->second;
}

std::vector<char> ModelFilterIndex::rowsMatching(const records::PropertyFilterRule& rule) {
  buildRows();
  // Returns before column is called, so an inactive rule makes no column for its group and
  // property.
  if (!records::isPropertyFilterActive(rule)) return std::vector<char>(rowList.size(), 1);
  const Column& texts = column(rule.group, rule.property);
  std::vector<char> valueMatches(texts.values.size());
  // With values {"A", "B"}, valueOfRow {0, 1, 0, -1} and a rule that only "A" meets, valueMatches
  // is {1, 0} and the result {1, 0, 1, 0}.
  for (std::size_t v = 0; v < texts.values.size(); ++v) valueMatches[v] = records::matchesPropertyFilter(*texts.values[v], rule);
  std::vector<char> matches(rowList.size(), 0);
  for (std::size_t r = 0; r < rowList.size(); ++r) {
    const std::int32_t value = texts.valueOfRow[r];
    if (value >= 0) matches[r] = valueMatches[static_cast<std::size_t>(value)];
  }
  return matches;
}

void ModelFilterIndex::buildRowsInBackground() {
  // A refused thread leaves the group empty: buildRows then makes the rows on first use.
  if (!rowsBuilt && rowsWorker.size() == 0) (void)rowsWorker.start([this] { fillRows(); });
}

void ModelFilterIndex::buildRows() {
  if (rowsBuilt) return;
  if (rowsWorker.size() > 0) {
    rowsWorker.joinAll();
  } else {
    fillRows();
  }
  // Set by the calling thread after the join or the fill, never by the worker, so the flag needs
  // no lock. If the fill here throws, it stays false and the next call tries again.
  rowsBuilt = true;
}

void ModelFilterIndex::fillRows() {
  // Starts afresh, so that making the rows again after a failed attempt adds no row twice.
  rowList.clear();
  classByGlobalId.clear();
  rowList.reserve(table.productsById.size());
  classByGlobalId.reserve(table.productsById.size());
  for (const auto& [id, product] : table.productsById) {
    Row row{id, -1, &product};
    if (!product.globalId.empty()) {
      // The map grows only when a GlobalId is new, so classes are numbered without gaps: "A", "B",
      // "A", "" give 0, 1, 0, -1.
      const int next = static_cast<int>(classByGlobalId.size());
      row.globalIdClass = classByGlobalId.try_emplace(product.globalId, next).first->second;
    }
    rowList.push_back(row);
  }
}

const ModelFilterIndex::Column& ModelFilterIndex::column(const std::string& group, const std::string& property) {
  auto key = std::make_pair(group, property);
  if (const auto found = columns.find(key); found != columns.end()) return found->second;
  // Exact texts are interned: the rule's verdict depends on the text alone.
  Column texts;
  std::unordered_map<std::string_view, std::int32_t> valueIds;
  texts.valueOfRow.assign(rowList.size(), -1);
  for (std::size_t r = 0; r < rowList.size(); ++r) {
    const std::string* text = records::findFilterAttribute(*rowList[r].product, group, property);
    if (!text) continue;
    const auto next = static_cast<std::int32_t>(texts.values.size());
    const auto [value, added] = valueIds.try_emplace(*text, next);
    if (added) texts.values.push_back(text);
    texts.valueOfRow[r] = value->second;
  }
  // Map nodes do not move, so a returned column stays valid while later rules add others.
  return columns.emplace(std::move(key), std::move(texts)).first->second;
}

} // namespace core
