#include "discords/removal_figure.h"

namespace vintrel {

namespace {

// Counts of values 0 .. n-1 with prefix sums (a Fenwick tree).
class PrefixCounts {
 public:
  explicit PrefixCounts(std::size_t n) : tree_(n + 1, 0) {}
  void add(std::size_t value) {
    for (std::size_t i = value + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  // Number of values added that are below `value`.
  std::int64_t countBelow(std::size_t value) const {
    std::int64_t sum = 0;
    for (std::size_t i = value; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<std::int64_t> tree_;
};

}  // namespace

std::int64_t removalStepFigure(const std::vector<std::int64_t>& removedBy, std::size_t seriesCount) {
  if (seriesCount == 0) return 0;
  // When series r begins its walk, element p stands at position p minus the
  // earlier elements already removed by series before r.
  PrefixCounts removedEarlier(seriesCount);
  std::int64_t sum = 0;
  for (std::size_t p = 0; p < removedBy.size(); ++p) {
    if (removedBy[p] < 0) continue;
    const auto r = static_cast<std::size_t>(removedBy[p]);
    const std::int64_t position = static_cast<std::int64_t>(p) - removedEarlier.countBelow(r);
    sum += position + 1;
    removedEarlier.add(r);
  }
  return sum / static_cast<std::int64_t>(seriesCount);
}

}  // namespace vintrel
