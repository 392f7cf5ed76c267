#!/usr/bin/env python3
"""What the run history and the status page cost a 12 x 5 survey of scripted
servers that answer at once: the wall time a run with --history adds and the
database bytes it adds, and, with 2,160 runs kept (90 days hourly), what a run,
its pruning and its page take more than the same run without a history.
Run through bench/run.sh --history, which makes the private network namespace."""
import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import tempfile
import time

import bench

RUNS = 31
KEPT_RUNS = 2160
HOUR = 3600
ADDED_MS, ADDED_BYTES, KEPT_MS, COMPLETION_MS = 5, 8 * 1024, 50, 5


def wall_of(build, work, arguments):
    started = time.monotonic()
    # The scripted servers play the plain dialogue: no articles read, whichever
    # outputs are asked for.
    subprocess.run([os.path.join(build, "feedwatch"), "-q", "--articles", "0"] + arguments,
                   cwd=work, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def median_walls(build, work, variants, runs, before=lambda: None):
    """The median wall of each variant, the variants taking turns; `before`
    is called, untimed, before each turn."""
    walls = [[] for _ in variants]
    for _ in range(runs):
        before()
        for i, arguments in enumerate(variants):
            walls[i].append(wall_of(build, work, arguments))
    return [statistics.median(w) for w in walls]


def checkpointed_size(path):
    with sqlite3.connect(path) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    return os.path.getsize(path)


def kept_history(template, path, now, arrivals=True):
    """A history of KEPT_RUNS hourly runs, the oldest just past 90 days, each
    holding the template's one run; without `arrivals`, no cell's arrivals
    (as a history from before they were kept), for what completion costs."""
    db = sqlite3.connect(path)
    db.execute(f"ATTACH '{template}' AS t")
    db.executescript("""
        CREATE TABLE runs AS SELECT * FROM t.runs WHERE 0;
        DROP TABLE runs;""")
    # SQLite makes its own tables (sqlite_sequence) as they are needed.
    for sql in db.execute("SELECT sql FROM t.sqlite_schema WHERE sql IS NOT NULL"
                          " AND name NOT LIKE 'sqlite%'"):
        db.execute(sql[0])
    version = db.execute("PRAGMA t.user_version").fetchone()[0]
    db.execute(f"PRAGMA user_version = {int(version)}")
    for run_id in range(1, KEPT_RUNS + 1):
        started = now - (KEPT_RUNS - run_id + 1) * HOUR - 60
        db.execute("INSERT INTO runs SELECT ?, ?, ? + finished - started, version FROM t.runs",
                   (run_id, started, started))
        db.execute("INSERT INTO server_results SELECT ?, position, entry, status, state, ? "
                   "FROM t.server_results", (run_id, started))
        db.execute("INSERT INTO group_results (run_id, server_position, name, outcome, count, "
                   "newest_utc, freshness_utc, age_seconds, lag_seconds, asked, missing, state, "
                   "state_since) SELECT ?, server_position, name, outcome, count, "
                   "newest_utc, freshness_utc, age_seconds, lag_seconds, asked, missing, state, ? "
                   "FROM t.group_results", (run_id, started))
        if arrivals:
            # Every run the same as the template's, none arriving: each
            # cell's totals its own times the runs so far.
            db.execute("INSERT INTO cell_arrivals SELECT ?, cell_id, last_number, 0, 0, carried, "
                       "missing, carried * ?, missing * ?, 0 FROM t.cell_arrivals",
                       (run_id, run_id, run_id))
    if arrivals:
        db.execute("INSERT INTO cells SELECT cell_id, entry, occurrence, name, ? FROM t.cells",
                   (KEPT_RUNS,))
    db.commit()
    db.execute("DETACH t")
    db.execute("PRAGMA journal_mode = WAL")
    db.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    build = parser.parse_args().build
    scratch = tempfile.mkdtemp(prefix="feedwatch-history-bench-")
    hosts = bench.addresses(1, bench.SERVERS)
    servers = bench.Servers(build, scratch,
                            {h: bench.survey_script(0, bench.GROUPS) for h in hosts})
    work = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(work, "feedwatch.ini"), "w") as config:
        config.write("[Hosts]\n" + "".join(h + "\n" for h in hosts) +
                     "[Groups]\n" + "".join(g + "\n" for g in bench.GROUPS))
    try:
        grown = os.path.join(work, "grown.db")
        wall_of(build, work, ["--history", grown])
        first_size = checkpointed_size(grown)
        plain, with_history = median_walls(build, work, [[], ["--history", grown]], RUNS)
        added_bytes = (checkpointed_size(grown) - first_size) / RUNS

        template = os.path.join(work, "template.db")
        wall_of(build, work, ["--history", template])
        pristine, kept = os.path.join(work, "pristine.db"), os.path.join(work, "kept.db")
        kept_history(template, pristine, int(time.time()))
        runs_after = []

        def restore():
            # Each run finds 2,160 runs and prunes the oldest, as hourly.
            if os.path.exists(kept):
                with sqlite3.connect(kept) as db:
                    runs_after.append(db.execute("SELECT count(*) FROM runs").fetchone()[0])
            for suffix in ("-wal", "-shm"):
                if os.path.exists(kept + suffix):
                    os.remove(kept + suffix)
            shutil.copyfile(pristine, kept)

        page, page_with_history = median_walls(
            build, work, [["--html", "page.html"], ["--html", "page.html", "--history", kept]],
            RUNS, restore)
        restore()

        # The same history without the cells' arrivals: what reading 90 days
        # of them for completion costs a run.
        bare = os.path.join(work, "bare.db")
        kept_history(template, bare, int(time.time()), arrivals=False)
        pristine_copy = pristine + ".full"
        shutil.copyfile(pristine, pristine_copy)

        def restore_both():
            for source, target in ((pristine_copy, kept), (bare, kept + ".bare")):
                for suffix in ("-wal", "-shm"):
                    if os.path.exists(target + suffix):
                        os.remove(target + suffix)
                shutil.copyfile(source, target)

        without_arrivals, with_arrivals = median_walls(
            build, work, [["--history", kept + ".bare"], ["--history", kept]], RUNS, restore_both)
    finally:
        servers.stop()

    added_ms = (with_history - plain) * 1000
    kept_ms = (page_with_history - page) * 1000
    completion_ms = (with_arrivals - without_arrivals) * 1000
    rows = [
        ("survey 12 x 5, no delay, median wall", f"{plain * 1000:.1f} ms", ""),
        ("  with --history", f"{with_history * 1000:.1f} ms", f"+{added_ms:.1f} ms"),
        ("  database added a run", f"{added_bytes:,.0f} B", f"over {RUNS} runs, checkpointed"),
        ("  with --html", f"{page * 1000:.1f} ms", ""),
        (f"  with --html and --history of {KEPT_RUNS} runs", f"{page_with_history * 1000:.1f} ms",
         f"+{kept_ms:.1f} ms; the oldest pruned, {set(runs_after)} kept after"),
        (f"  --history of {KEPT_RUNS} runs, no arrivals kept", f"{without_arrivals * 1000:.1f} ms",
         ""),
        ("  the same with every run's arrivals", f"{with_arrivals * 1000:.1f} ms",
         f"+{completion_ms:.1f} ms: completion over 90 days"),
    ]
    for measure, value, note in rows:
        print(f"{measure:<52}{value:>14}  {note}")
    print()
    for met, target in [(added_ms <= ADDED_MS, f"--history adds at most {ADDED_MS} ms"),
                        (added_bytes <= ADDED_BYTES, f"--history adds at most {ADDED_BYTES} bytes"),
                        (kept_ms <= KEPT_MS, f"with {KEPT_RUNS} runs kept, at most {KEPT_MS} ms more"),
                        (completion_ms <= COMPLETION_MS,
                         f"completion over {KEPT_RUNS} runs adds at most {COMPLETION_MS} ms")]:
        print(f"{'met' if met else 'MISSED':<8}{target}")


if __name__ == "__main__":
    main()
