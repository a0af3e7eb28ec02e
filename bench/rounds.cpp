/*
 * Calibrates probes, then measures them round by round and hands each visit to the caller's
 * `record`. One generator, seeded once, drives the shuffles of stations and probes, so the orders
 * differ between rounds but follow from the seed. Series gathers values by name and reduces them
 * to medians.
 */
#include "bench/rounds.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace rounds {
namespace {

// Sorts its own copy. The values 4, 1, 3, 2 give (2 + 3) / 2 = 2.5.
double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<size_t> indices(size_t count) {
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  return order;
}

}  // namespace

void run(std::vector<Station>& stations, int rounds, double probeTime, uint32_t seed,
         const std::function<void(size_t station, const Visit& visit)>& record) {
  for (Station& station : stations) {
    if (station.enter) continue;
    for (probes::Probe& probe : station.probes)
      probes::calibrate(probe, probeTime);
  }
  std::mt19937 shuffle(seed);
  std::vector<size_t> stationOrder = indices(stations.size());
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(stationOrder.begin(), stationOrder.end(), shuffle);
    for (size_t index : stationOrder) {
      Station& station = stations[index];
      // Declared per visit, so what enter() returned is released only after `record` has run and
      // before the next station is entered.
      std::shared_ptr<void> held;
      if (station.enter) {
        held = station.enter();
        for (probes::Probe& probe : station.probes)
          probes::calibrate(probe, probeTime);
      }
      std::vector<size_t> probeOrder = indices(station.probes.size());
      std::shuffle(probeOrder.begin(), probeOrder.end(), shuffle);
      // Keyed by name: two probes of one station must not share a name, or the later value
      // replaces the earlier.
      Visit visit;
      for (size_t probe : probeOrder)
        visit[station.probes[probe].name] = probes::measure(station.probes[probe]);
      record(index, visit);
    }
  }
}

double Series::median(const std::string& name) const {
  const auto found = values_.find(name);
  return found == values_.end() ? 0 : medianOf(found->second);
}

std::map<std::string, double> Series::medians() const {
  std::map<std::string, double> result;
  for (const auto& named : values_)
    result[named.first] = medianOf(named.second);
  return result;
}

}  // namespace rounds
