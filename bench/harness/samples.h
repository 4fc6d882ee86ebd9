// Durations a benchmark collects round by round, and their median.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

// The durations of one kind a benchmark took, one per round.
class Samples {
public:
    void add(std::chrono::steady_clock::duration taken) {
        milliseconds_.push_back(std::chrono::duration<double, std::milli>(taken).count());
    }
    // The median in milliseconds (of the two middle ones, their mean); 0 with none.
    double medianMilliseconds() const {
        if (milliseconds_.empty()) {
            return 0;
        }
        std::vector<double> sorted = milliseconds_;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 != 0 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }

private:
    std::vector<double> milliseconds_;
};

}  // namespace bench
