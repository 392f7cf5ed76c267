#include "driver/driver.h"

int main() {
    return feedwatch::run_survey();
}
