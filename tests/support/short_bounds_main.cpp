// feedwatch with its connect and reply bounds cut to a fraction of a second,
// for the tests that wait for them to run out.
#include "driver/driver.h"
#include "nntp/socket_layer.h"
#include "support/short_bounds.h"

int main() {
    feedwatch::set_socket_bounds(feedwatch::testing::SHORT_SOCKET_BOUNDS);
    return feedwatch::run_survey();
}
