#!/usr/bin/env bash
# Runs the unit and end-to-end tests once under valgrind memcheck: each test
# program itself, and the built feedwatch wherever a test runs it. Any error
# or leak fails. Usage: bash scripts/memcheck.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: memcheck.sh BUILD_DIR}
memcheck="valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible"
export FEEDWATCH_TEST_WRAPPER="$memcheck"
failed=0
for suite in model_tests words_tests nntp_tests report_tests history_tests config_tests output_tests \
    survey_loop_tests driver_tests e2e_tests; do
    # The test of the program's own 30-second bound gains nothing here.
    if $memcheck "$build/tests/$suite" --gtest_filter=-program_bounds.* --gtest_brief=1 \
        >"$build/memcheck-$suite.log" 2>&1; then
        echo "memcheck $suite: no error, no leak"
    else
        failed=1
        echo "memcheck $suite: FAILED ($build/memcheck-$suite.log)"
        tail -40 "$build/memcheck-$suite.log"
    fi
done
exit $failed
