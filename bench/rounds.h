// The benchmark's one measurement loop. Each round visits every station once,
// in a shuffled order, and measures each of the station's probes once, in a
// shuffled order; the rounds' values are then taken by their median. A burst
// of load from elsewhere spoils the round it falls in, which the median
// passes over, rather than shifting one case against another.
#ifndef KELP_BENCH_ROUNDS_H_
#define KELP_BENCH_ROUNDS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/probes.h"

namespace rounds {

// A place that the rounds visit: its probes, and what has to exist while
// they are measured.
struct Station {
  std::vector<probes::Probe> probes;
  // When set, called at each visit before the probes are measured, which are
  // then calibrated anew; what it returns is held until the visit ends (an
  // idle child that makes up a task count). When not set, the probes are
  // calibrated once, before the first round.
  std::function<std::shared_ptr<void>()> enter;
};

// The seconds of one call of each probe in one visit, by probe name.
using Visit = std::map<std::string, double>;

// Makes `rounds` rounds over `stations`, each measurement `probeTime` seconds
// at least, in orders drawn from `seed`. Hands every visit to `record`, with
// the index of its station, as soon as it is measured.
void run(std::vector<Station>& stations, int rounds, double probeTime, uint32_t seed,
         const std::function<void(size_t station, const Visit& visit)>& record);

// Values collected round by round under their names.
class Series {
 public:
  void add(const std::string& name, double value) { values_[name].push_back(value); }
  // The median of the values under `name`; 0 when there are none.
  double median(const std::string& name) const;
  // The median of every name.
  std::map<std::string, double> medians() const;

 private:
  std::map<std::string, std::vector<double>> values_;
};

}  // namespace rounds

#endif  // KELP_BENCH_ROUNDS_H_
