// SPDX-License-Identifier: BSD-3-Clause
// The --methods lists of the quality and video benches.
#ifndef UVDENOISE_BENCH_QUALITY_METHOD_LIST_H_
#define UVDENOISE_BENCH_QUALITY_METHOD_LIST_H_

#include <string>
#include <vector>

namespace uvq {

// The items of a --methods list: split at each comma that no space
// follows, since row labels have ", " in them ("cv guidedFilter, YUV
// guide").
inline std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::string item;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == ',' && (i + 1 == list.size() || list[i + 1] != ' ')) {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += list[i];
    }
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

// Whether an item names a row by its label or peer: the label itself, the
// label up to a space or comma ("guided" names "guided (auto)", not
// "guided_self ..."), or the peer's name.
inline bool LabelNames(const std::string& item, const std::string& label, const std::string& peer) {
  if (label == item || peer == item) return true;
  return label.size() > item.size() && label.compare(0, item.size(), item) == 0 &&
         (label[item.size()] == ' ' || label[item.size()] == ',');
}

}  // namespace uvq

#endif  // UVDENOISE_BENCH_QUALITY_METHOD_LIST_H_
