# The two ways in: `make run` and `make test` (see README.md).
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# libFuzzer with libstdc++ 12's std::expected needs clang 16.
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16
FUZZ_SECONDS ?= 60

.PHONY: run program studio install uninstall package test deps test-deps build build-asan frontend fuzz clean check-layers format

# What building and running needs; `make test` installs the rest.
deps:
	bash scripts/install-deps.sh run

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZORVANE_SANITIZE=ON

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build-asan: $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Builds the desktop program alone (with the front end it embeds) and
# starts it. Without a display there is nothing to show it on: one line says
# what to do instead, and make fails.
NO_DISPLAY_HINT = No display: run make run from a desktop session, or try the studio without a window: scripts/try-studio.sh --headless
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then echo "$(NO_DISPLAY_HINT)" >&2; exit 1; fi; \
	$(MAKE) --no-print-directory program && exec $(BUILD)/zorvane-ai-studio

program: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target zorvane-ai-studio

# What scripts/try-studio.sh runs: the program or the command runner, the
# studio layout, the stand-in engine and the stand-in NVIDIA library.
studio: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target zorvane-ai-studio command-runner studio-layout pellum-standin fake_nvml

# The value of the variable named $1, single-quoted for the shell. A value
# given on the command line or in the environment is taken as written, so
# a "$" in a folder name is not read as a make variable.
shell_arg = '$(subst ','\'',$(if $(filter file default,$(origin $1)),$($1),$(value $1)))'

# Installs the program for this user (scripts/install-program.sh says what
# goes where); uninstall removes exactly that. Settings, history and models
# stay.
PREFIX ?= $(HOME)/.local
install: program
	bash scripts/install-program.sh install $(BUILD) $(call shell_arg,PREFIX)

uninstall:
	bash scripts/install-program.sh uninstall $(call shell_arg,PREFIX)

# The update package of this build, signed with the Minisign secret key
# KEY, and its latest.json, in PACKAGE_DIR (scripts/make-package.sh).
# PACKAGE_URL is where those files will be served from; NOTES go into
# latest.json.
PACKAGE_DIR ?= $(BUILD)/package
PACKAGE_URL ?= https://downloads.zorvane.app/zorvane-ai-studio
package: program
	bash scripts/install-deps.sh package
	bash scripts/make-package.sh $(BUILD) $(call shell_arg,KEY) $(call shell_arg,PACKAGE_DIR) $(call shell_arg,PACKAGE_URL)

# Installs what is missing, builds everything twice (plain and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test. The
# plain run goes last so that its summary closes the output. The window
# tests (label "browser") run apart: one that fails is run once more, as
# the system's WebKit web process now and then dies under a test; a test
# that fails twice fails the run, and the first failure stays in the log.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
WINDOW_RETRY = --repeat until-pass:2
# A configure run of each build folder first, so that packages installed
# just now (GoogleTest) are found by a folder that `make run` configured.
test: test-deps check-layers
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZORVANE_SANITIZE=ON
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(MAKE) --no-print-directory build-asan build
	$(SANITIZE_ENV) bash scripts/run-tests.sh $(ASAN_BUILD) -LE 'nosanitize|browser'
	$(SANITIZE_ENV) bash scripts/run-tests.sh $(ASAN_BUILD) -L browser -LE nosanitize $(WINDOW_RETRY)
	$(MAKE) fuzz
	bash scripts/run-tests.sh $(BUILD) -LE browser
	bash scripts/run-tests.sh $(BUILD) -L browser $(WINDOW_RETRY)

test-deps:
	bash scripts/install-deps.sh test

# Fails on an include line that goes against the layer table of
# docs/architecture.md.
check-layers:
	bash scripts/check-layers.sh

# Formats the C++ sources with the pinned clang-format (.clang-format).
CLANG_FORMAT ?= clang-format-16
format:
	git ls-files --cached --others --exclude-standard -- 'src/*' 'tests/*' 'tools/*' 'bench/*' 'fuzz/*' \
	  | grep -E '\.(h|hpp|cpp|cc)$$' | xargs -r $(CLANG_FORMAT) -i --style=file

# Builds the fuzzers with clang and runs each for a bounded time.
fuzz:
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVANE_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_json fuzz_zip
	mkdir -p $(FUZZ_BUILD)/corpus/json $(FUZZ_BUILD)/corpus/zip
	$(FUZZ_BUILD)/fuzz/json/fuzz_json -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	  $(FUZZ_BUILD)/corpus/json fuzz/json/seeds
	$(FUZZ_BUILD)/fuzz/zip/fuzz_zip -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=3072 \
	  -print_final_stats=1 $(FUZZ_BUILD)/corpus/zip fuzz/zip/seeds

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
