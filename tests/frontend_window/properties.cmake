# Each case opens the real program's window: one at a time.
set(suite_properties TIMEOUT 300 RUN_SERIAL TRUE LABELS browser)
