# The window tests start a web view each (several processes, a GPU-less
# renderer): run them one at a time so they neither starve each other nor
# the timing-sensitive suites that run in parallel.
set(suite_properties TIMEOUT 300 RUN_SERIAL TRUE LABELS browser)
