# A suite made of steps, each reported as PASS or FAIL with its time and the end of its output.
# Sourced by suites that run in a Debian root:
#
#     source tests/lib/steps.sh
#     steps_begin NAME LOG_DIR     (NAME heads the closing count; each step's output is kept in LOG_DIR)
#     run_step required|optional "what it proves" COMMAND [ARGUMENT...]
#     steps_end                    (prints the count; returns non-zero if a step failed)
#
# A required step is one that later steps build on: when it fails, the suite ends there.

# What is shown of a step's output; the whole output stays in its log.
steps_shown_lines=40

steps_begin()
{
    steps_name="$1"
    steps_log_dir="$2"
    steps_count=0
    steps_passed=0
    steps_failed=0
    mkdir -p "$steps_log_dir"
}

run_step()
{
    local kind="$1" name="$2" start status=0 tenths log
    shift 2
    steps_count=$((steps_count + 1))
    log="$steps_log_dir/step-$steps_count.log"
    start="$(date +%s%N)"
    "$@" > "$log" 2>&1 || status=$?
    tenths=$(( ($(date +%s%N) - start) / 100000000 ))
    [ "$(wc -l < "$log")" -le "$steps_shown_lines" ] || echo "    ... (the whole output: $log)"
    tail -n "$steps_shown_lines" "$log" | sed 's/^/    /'
    if [ "$status" -eq 0 ]; then
        printf 'PASS %s (%s.%s s)\n' "$name" "$((tenths / 10))" "$((tenths % 10))"
        steps_passed=$((steps_passed + 1))
    else
        printf 'FAIL %s (%s.%s s)\n' "$name" "$((tenths / 10))" "$((tenths % 10))"
        steps_failed=$((steps_failed + 1))
        if [ "$kind" = required ]; then
            steps_end
            exit 1
        fi
    fi
}

steps_end()
{
    echo "$steps_name: $steps_passed passed, $steps_failed failed"
    [ "$steps_failed" -eq 0 ]
}
