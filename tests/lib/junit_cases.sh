# The cases of a script test and their JUnit report, sourced by the tests
# that run cases (tests/datagen/many_machines_test.sh,
# tests/match/slurm_test.sh).
#
# The sourcing test sets REPORT (the report's file), may define cleanup (run
# at exit before the report is written: stopping what the test started,
# removing its folder), and calls junit_cases SUITE CLASS (the report's
# suite name and its cases' class name) before its first case. Each case is
# a function run by run_case NAME; it returns 0 (passed), 77 (skipped,
# reason in $why) or anything else (failed, reason in $why, which fail
# sets). At exit the report is written and "N passed, N failed, N skipped"
# printed; a run stopped before its cases ended counts as a failure.
CASES=()
failures=0 skipped=0
why=""
JUNIT_SUITE="" JUNIT_CLASS=""

junit_cases() {
    JUNIT_SUITE="$1" JUNIT_CLASS="$2"
    trap junit_finish EXIT
    trap 'exit 130' INT TERM HUP
}

xml_escape() { printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' | tr '\n' ' '; }

junit_write_report() {
    {
        printf '<testsuite name="%s" tests="%d" failures="%d" errors="0" skipped="%d">\n' \
            "$JUNIT_SUITE" "${#CASES[@]}" "$failures" "$skipped"
        printf '%s\n' "${CASES[@]}"
        printf '</testsuite>\n'
    } > "$REPORT"
}

junit_finish() {
    local status=$?
    declare -F cleanup > /dev/null && cleanup
    ((status == 0 && failures > 0)) && status=1
    # A run stopped before its cases ended counts as a failure.
    if ((status != 0 && failures == 0)); then
        CASES+=("<testcase classname=\"$JUNIT_CLASS\" name=\"interrupted\"><failure message=\"stopped with status $status\"/></testcase>")
        failures=$((failures + 1))
    fi
    junit_write_report
    printf '%d passed, %d failed, %d skipped\n' $((${#CASES[@]} - failures - skipped)) "$failures" "$skipped"
    exit "$status"
}

run_case() {
    local name="$1" status
    why=""
    printf -- '--- %s\n' "$name"
    "$name"
    status=$?
    if ((status == 0)); then
        echo "passed"
        CASES+=("<testcase classname=\"$JUNIT_CLASS\" name=\"$name\"/>")
    elif ((status == 77)); then
        echo "skipped: $why"
        skipped=$((skipped + 1))
        CASES+=("<testcase classname=\"$JUNIT_CLASS\" name=\"$name\"><skipped message=\"$(xml_escape "$why")\"/></testcase>")
    else
        echo "FAILED: $why"
        failures=$((failures + 1))
        CASES+=("<testcase classname=\"$JUNIT_CLASS\" name=\"$name\"><failure message=\"$(xml_escape "$why")\"/></testcase>")
    fi
}

fail() { why="$*"; return 1; }
