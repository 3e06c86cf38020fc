// The one lock over FFTW's planner in the process. Making or destroying a
// plan is not thread-safe (executing one is), and files are analysed on
// several threads at once, each with its burst measurements and its report's
// spectrograms: every plan the host makes is made and destroyed under it.
#pragma once

#include <mutex>

namespace tessic::diagnostics {

std::mutex& fftw_planner_mutex();

}  // namespace tessic::diagnostics
