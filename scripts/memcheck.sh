#!/usr/bin/env bash
# Runs the unit and end-to-end tests once under valgrind memcheck: each test
# program itself, and the built feedwatch wherever a test runs it. Any error
# or leak fails. The end-to-end tests are cut into shards; the shards and the
# unit suites run as many at once as there are processors (MEMCHECK_JOBS).
# Usage: bash scripts/memcheck.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: memcheck.sh BUILD_DIR}
memcheck="valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible"
export FEEDWATCH_TEST_WRAPPER="$memcheck"
jobs=${MEMCHECK_JOBS:-$(nproc)}
shards=$((jobs * 2))
# The longest first, so that the short ones fill in behind them.
tasks=()
for ((shard = 0; shard < shards; shard++)); do
    tasks+=("e2e_tests $shard $shards")
done
for suite in jobs_e2e_tests model_tests words_tests nntp_tests report_tests history_tests config_tests output_tests \
    survey_loop_tests driver_tests; do
    tasks+=("$suite 0 1")
done

# One suite, or one shard of it; its log and its status beside each other.
run_task() {
    local suite=$1 shard=$2 of=$3 log="$build/memcheck-$1-$2.log"
    # The test of the program's own 30-second bound gains nothing here.
    if GTEST_SHARD_INDEX=$shard GTEST_TOTAL_SHARDS=$of \
        $memcheck "$build/tests/$suite" --gtest_filter=-program_bounds.* --gtest_brief=1 \
        >"$log" 2>&1; then
        echo passed >"$log.status"
    else
        echo failed >"$log.status"
    fi
}

running=0
for task in "${tasks[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    # shellcheck disable=SC2086 # a task is its three words
    run_task $task &
    running=$((running + 1))
done
wait

failed=0
for task in "${tasks[@]}"; do
    read -r suite shard of <<<"$task"
    log="$build/memcheck-$suite-$shard.log"
    name=$suite
    [ "$of" -eq 1 ] || name="$suite (shard $((shard + 1)) of $of)"
    if [ "$(cat "$log.status" 2>/dev/null)" = passed ]; then
        echo "memcheck $name: no error, no leak"
    else
        failed=1
        echo "memcheck $name: FAILED ($log)"
        tail -40 "$log"
    fi
done
exit $failed
