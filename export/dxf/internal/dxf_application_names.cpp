/*
 * Gives each application name in the extended data one valid written name for the whole drawing.
 * prepareXDataApplications first builds a NamePlan from all records, then renames and merges the
 * groups record by record; collectXDataApplications lists the resulting names for the APPID table.
 * The plan needs every record up front, because a valid name found late still takes precedence
 * over an altered one found early.
 */
#include "export/dxf/internal/dxf_application_names.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "base/numtext.h"

namespace exports {
namespace {

constexpr std::string_view kAcad = "ACAD";
constexpr std::string_view kForbidden = "<>/\\\":;?*|=`";

// Folds ASCII letters only, which is enough because the names compared here are already valid or
// sanitised.
std::string foldCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

// Source name -> written name, unique without regard to case.
class NamePlan {
public:
  explicit NamePlan(const std::vector<RebarPolylineRecord>& records) {
    // Keeps first appearance, which the set would lose: with "Steel" before "STEEL", the second
    // becomes "STEEL_2".
    std::vector<std::string> order;
    std::set<std::string> seen;
    for (const RebarPolylineRecord& record : records)
      for (const RebarXDataGroup& group : record.xdata)
        if (seen.insert(group.application).second) order.push_back(group.application);

    // "ACAD" is registered in every drawing; a group of exactly that name belongs to it.
    taken_.insert(foldCase(kAcad));
    std::vector<const std::string*> pending;
    for (const std::string& name : order) {
      // Only the exact spelling passes here; "Acad" finds its folded form taken and ends up as
      // "Acad_2".
      if (name == kAcad) {
        written_[name] = name;
      } else if (sanitizeDxfApplicationName(name) == name && taken_.insert(foldCase(name)).second) {
        written_[name] = name;
      } else {
        pending.push_back(&name);
      }
    }
    // Runs after all valid names are claimed: "a:b" followed by a valid "A_B" leaves "A_B" alone
    // and becomes "a_b_2".
    for (const std::string* name : pending) written_[*name] = claimVariant(sanitizeDxfApplicationName(*name));
  }

  const std::string& writtenName(const std::string& source) const { return written_.at(source); }

private:
  std::string claimVariant(const std::string& base) {
    if (taken_.insert(foldCase(base)).second) return base;
    for (std::int64_t n = 2;; ++n) {
      std::string suffix(1, '_');
      suffix += base::formatInt(n);
      // Shortens the base to make room for the suffix: a 31-byte name keeps 29 bytes before "_2"
      // and 28 before "_10".
      std::string candidate = base.substr(0, kDxfApplicationNameMaxBytes - suffix.size()) + suffix;
      if (taken_.insert(foldCase(candidate)).second) return candidate;
    }
  }

  std::set<std::string> taken_; // folded
  std::map<std::string, std::string> written_;
};

} // namespace

// Doubles as the validity test in NamePlan: a name is valid when it comes back unchanged, so
// overlong and empty names count as invalid.
std::string sanitizeDxfApplicationName(std::string_view name) {
  if (name.empty()) return std::string(kDxfUnnamedApplication);
  std::string out;
  out.reserve(std::min(name.size(), kDxfApplicationNameMaxBytes));
  for (char c : name) {
    if (out.size() == kDxfApplicationNameMaxBytes) break;
    const auto byte = static_cast<unsigned char>(c);
    const bool printable = byte >= 32 && byte <= 126;
    out.push_back(printable && kForbidden.find(c) == std::string_view::npos ? c : '_');
  }
  return out;
}

std::vector<RebarPolylineRecord> prepareXDataApplications(std::vector<RebarPolylineRecord> records) {
  const NamePlan plan(records);
  for (RebarPolylineRecord& record : records) {
    std::vector<RebarXDataGroup> merged;
    // Holds indices, not pointers, because merged may reallocate as it grows.
    std::map<std::string, std::size_t> indexOfSource;
    for (RebarXDataGroup& group : record.xdata) {
      auto [it, isNew] = indexOfSource.try_emplace(group.application, merged.size());
      if (isNew) {
        RebarXDataGroup out;
        out.application = plan.writtenName(group.application);
        if (out.application != group.application) {
          RebarXDataItem original;
          original.kind = RebarXDataItemKind::String;
          original.text = group.application;
          out.items.push_back(std::move(original));
        }
        merged.push_back(std::move(out));
      }
      // Groups A[1,2], B[3], A[4] become A[1,2,4], B[3].
      std::vector<RebarXDataItem>& items = merged[it->second].items;
      items.insert(items.end(), std::make_move_iterator(group.items.begin()),
                   std::make_move_iterator(group.items.end()));
    }
    // Replaced only after the loop, which still reads the old groups.
    record.xdata = std::move(merged);
  }
  return records;
}

// Byte order need not put "ACAD" first: "A1" sorts before it.
std::vector<std::string> collectXDataApplications(const std::vector<RebarPolylineRecord>& records) {
  if (records.empty()) return {};
  // std::string orders its bytes as unsigned char, which is the byte-wise order wanted here.
  std::set<std::string> names{std::string(kAcad)};
  for (const RebarPolylineRecord& record : records)
    for (const RebarXDataGroup& group : record.xdata) names.insert(group.application);
  return {names.begin(), names.end()};
}

} // namespace exports
