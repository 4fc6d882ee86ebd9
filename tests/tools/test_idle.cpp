// A process that does nothing for the given number of milliseconds (default: two minutes)
// and then exits; tests start it under chosen command names.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const long milliseconds = argc > 1 ? std::atol(argv[1]) : 120000;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 0;
}
