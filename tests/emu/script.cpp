/*
 * Collects each problem a run reports into the outcome's single failure text.
 */
#include "script.h"

namespace emu {

void Outcome::fail(const std::string& problem) {
    // Problems are joined by "; ", so the first one has no separator before it.
    if (!failure.empty()) failure += "; ";
    failure += problem;
}

}  // namespace emu
