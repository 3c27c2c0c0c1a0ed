/*
 * Prints the resolved data folder on one line for process tests.
 */
#include <cstdio>

#include "app/data_dir.h"

int main() {
    std::printf("%s\n", varnolt::data_dir().string().c_str());
    return 0;
}
