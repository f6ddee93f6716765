# nubrik: the plug-in DLL (cross build with MinGW-w64) and its native core.
#
#   make demo    build the DLL and the demo host, run a sample scene under Wine
#   make dll     build only nubrik.dll and print its path
#   make dist    the release zip, build/dist/nubrik-VERSION-win32.zip
#   make check-tool  nubrik-check built for this machine; prints its path
#   make test    every test but the soaks: the native core under the sanitizers, the
#                fuzzers briefly, the built DLL under Wine, and the release
#                zip made twice elsewhere, which must give the same bytes
#   make bench   benchmarks, native and under Wine; writes the table to
#                docs/figures/bench.md
#   make fuzz    the fuzzers, FUZZ_SECONDS each (default 600); writes their
#                executions to docs/figures/fuzz-SECONDSs.md
#   make soak    the Wine soaks (a million pieces; 10,000 texts to 8
#                WebSocket clients), which make test leaves out
#   make test-shuffle  the native and Wine tests in shuffled order, once for
#                each of SHUFFLE_SEEDS (not part of make test)
#   make mutants the planted faults of scripts/mutants.tsv, each against the
#                fast suites; lists the faults no test caught (long; not part
#                of make test); writes the result to docs/figures/mutants.md
#   make format  apply .clang-format to every C and C++ file
#   make lint    clang-tidy over the core and the Win32 layer
#   make figures-check  the documents quote docs/figures/ as it is (part of
#                make test; scripts/quote-figures copies the figures in,
#                which make bench, make mutants and make fuzz do themselves)
#
# WERROR=1 turns every compiler warning into an error; make test always
# builds that way, and also checks the format and runs the lint.
#
# Every target installs first what it needs and is missing
# (scripts/install-deps). Every target that runs Wine does so through
# scripts/with-wine: a private prefix and a private Xvfb, even when DISPLAY
# is set; NUBRIK_DISPLAY=host runs it on the display DISPLAY names.

BUILD        ?= build
# Parallel jobs of the builds and tests: JOBS, else make's own -jN, else
# every core.
JOBS         ?= $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(shell nproc))
FUZZ_SECONDS ?= 600
TEST_FUZZ_SECONDS ?= 60
WERROR       ?= 0
CLANG_FORMAT ?= clang-format
CLANG_TIDY   ?= clang-tidy

WERROR_CONFIG = -DNUBRIK_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)
WIN_CONFIG  = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release $(WERROR_CONFIG)
NATIVE_CONFIG = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(WERROR_CONFIG)

SHUFFLE_SEEDS ?= 1 2 3
MUTANT_JOBS   ?= 4

# Every C and C++ file of the project: tracked, or new and not ignored.
FORMAT_FILES = $(wildcard $(shell git ls-files -co --exclude-standard -- '*.c' '*.cpp' '*.h' 2>/dev/null || \
    find . \( -path ./$(BUILD) -o -path './.*' \) -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print))

# One time for all that is built: the last commit's, unless given. It is the
# PE headers' time stamp and the zip entries' time, so that every build of
# one commit gives the same bytes.
ifeq ($(origin SOURCE_DATE_EPOCH),undefined)
SOURCE_DATE_EPOCH := $(shell git log -1 --format=%ct 2>/dev/null)
endif
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif

# The build's identity, which the DLL's version resource (PrivateBuild) and
# the zip (BUILD.txt, README.txt's last lines) carry: the commit of the
# checkout, with -dirty when it has changes no commit holds (make dist then
# names the zip nubrik-VERSION-dirty), and the Debian release it is built
# on. Given from outside (scripts/check-repro gives its copies the tree's),
# each is taken as it is.
ifeq ($(origin NUBRIK_COMMIT),undefined)
NUBRIK_COMMIT := $(shell c=$$(git rev-parse HEAD 2>/dev/null) || c=unknown; \
    [ -z "$$(git status --porcelain 2>/dev/null)" ] || c=$$c-dirty; echo $$c)
endif
ifeq ($(origin NUBRIK_BUILT_ON),undefined)
NUBRIK_BUILT_ON := $(shell . /etc/os-release 2>/dev/null; echo "$${PRETTY_NAME:-an unknown system}")
endif
export NUBRIK_COMMIT NUBRIK_BUILT_ON

.PHONY: all deps dll demo dist check-tool test test-native test-fuzz test-wine test-repro soak bench fuzz
.PHONY: test-shuffle mutants format format-check figures-check lint clean FORCE

all: dll

# The tools of the targets asked for (scripts/install-deps holds each
# target's list); a goal it has no list for asks for every tool.
DEPS_FOR = $(or $(filter $(shell ./scripts/install-deps --targets),$(or $(MAKECMDGOALS),all)),deps)

deps:
	@CLANG_FORMAT=$(CLANG_FORMAT) CLANG_TIDY=$(CLANG_TIDY) ./scripts/install-deps $(DEPS_FOR)

# The cross builds, each in a folder of its own, so that no target
# reconfigures another's: win is the release (nubrik.dll, the demo host: make
# dll, dist and demo), win-tests adds the Wine tests and their GoogleTest,
# bench-win the bench host. All three build nubrik.dll alike; make test-repro
# checks that the DLL the Wine tests load is the zip's, byte for byte.
CROSS_win       = -DNUBRIK_WINE_TESTS=OFF -DNUBRIK_BENCH=OFF
CROSS_win-tests = -DNUBRIK_WINE_TESTS=ON -DNUBRIK_BENCH=OFF
CROSS_bench-win = -DNUBRIK_WINE_TESTS=OFF -DNUBRIK_BENCH=ON
OPTIONS_win       = $(WIN_CONFIG) $(CROSS_win)
OPTIONS_win-tests = $(WIN_CONFIG) $(CROSS_win-tests)
OPTIONS_bench-win = $(WIN_CONFIG) $(CROSS_bench-win)
OPTIONS_fuzz      = $(NATIVE_CONFIG) -DNUBRIK_FUZZ=ON -DNUBRIK_SANITIZE=address,undefined

# A configured build folder is configured again when its options (WERROR
# among them) change.
$(BUILD)/%/options: FORCE
	@mkdir -p $(@D); echo '$(OPTIONS_$*)' | cmp -s - $@ || echo '$(OPTIONS_$*)' >$@

$(BUILD)/%/CMakeCache.txt: $(BUILD)/%/options | deps
	cmake -S . -B $(@D) $(OPTIONS_$*) >/dev/null

.PRECIOUS: $(BUILD)/%/options $(BUILD)/%/CMakeCache.txt

# A cross build links again when the time changes (a new commit): the
# folder's source-date-epoch, which cmake/windows.cmake makes every program
# and the DLL depend on.
# The build identity's header, build_identity.h, is written the same way:
# only when it changes.
epoch = @echo "$(SOURCE_DATE_EPOCH)" >$(1)/source-date-epoch.new; \
	cmp -s $(1)/source-date-epoch.new $(1)/source-date-epoch || \
	mv -f $(1)/source-date-epoch.new $(1)/source-date-epoch; rm -f $(1)/source-date-epoch.new; \
	printf '\043define NUBRIK_BUILD_IDENTITY "commit %s, built on %s"\n' \
	    '$(NUBRIK_COMMIT)' '$(NUBRIK_BUILT_ON)' >$(1)/build_identity.h.new; \
	cmp -s $(1)/build_identity.h.new $(1)/build_identity.h || \
	mv -f $(1)/build_identity.h.new $(1)/build_identity.h; rm -f $(1)/build_identity.h.new

dll: deps $(BUILD)/win/CMakeCache.txt
	$(call epoch,$(BUILD)/win)
	cmake --build $(BUILD)/win --target nubrik -j $(JOBS)
	@echo "$(abspath $(BUILD)/win/nubrik.dll)"

# The zip's path is the last line.
dist: deps $(BUILD)/win/CMakeCache.txt
	$(call epoch,$(BUILD)/win)
	cmake --build $(BUILD)/win --target nubrik nubrik-demo nubrik-check -j $(JOBS)
	@./scripts/dist $(BUILD)/win

# nubrik-check for this machine, alone (no tests), in build/check; its path
# is the last line.
check-tool: deps
	cmake -S . -B $(BUILD)/check -DCMAKE_BUILD_TYPE=Release -DNUBRIK_TESTS=OFF $(WERROR_CONFIG) >/dev/null
	cmake --build $(BUILD)/check --target nubrik-check -j $(JOBS)
	@echo "$(abspath $(BUILD)/check/nubrik-check)"

demo: deps $(BUILD)/win/CMakeCache.txt
	$(call epoch,$(BUILD)/win)
	cmake --build $(BUILD)/win --target nubrik nubrik-demo -j $(JOBS)
	./scripts/with-wine ./scripts/demo $(BUILD)/win

test: override WERROR = 1
test: deps format-check figures-check lint test-native test-fuzz test-wine test-repro

test-native: deps
	cmake -S . -B $(BUILD)/asan $(NATIVE_CONFIG) -DNUBRIK_SANITIZE=address,undefined >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)
	ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)/tsan $(NATIVE_CONFIG) -DNUBRIK_SANITIZE=thread >/dev/null
	cmake --build $(BUILD)/tsan -j $(JOBS)
	ctest --test-dir $(BUILD)/tsan --output-on-failure -j $(JOBS)

test-fuzz: deps $(BUILD)/fuzz/CMakeCache.txt
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	./scripts/run-fuzzers $(BUILD)/fuzz $(TEST_FUZZ_SECONDS)

fuzz: deps $(BUILD)/fuzz/CMakeCache.txt
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	./scripts/run-fuzzers $(BUILD)/fuzz $(FUZZ_SECONDS) docs/figures/fuzz-$(FUZZ_SECONDS)s.md; \
	    status=$$?; ./scripts/quote-figures; exit $$status

test-wine: deps $(BUILD)/win-tests/CMakeCache.txt
	$(call epoch,$(BUILD)/win-tests)
	cmake --build $(BUILD)/win-tests -j $(JOBS)
	./scripts/with-wine ctest --test-dir $(BUILD)/win-tests --output-on-failure --label-exclude soak

# The soaks, long: not part of make test.
soak: deps $(BUILD)/win-tests/CMakeCache.txt
	$(call epoch,$(BUILD)/win-tests)
	cmake --build $(BUILD)/win-tests -j $(JOBS)
	./scripts/with-wine ctest --test-dir $(BUILD)/win-tests --output-on-failure --label-regex soak

# The release zip made twice by make dist, from two copies of the tracked
# files in other folders, time zones, umasks and hours, must be the same
# file; the DLL in it must be the one the Wine tests load.
test-repro: deps $(BUILD)/win-tests/CMakeCache.txt
	$(call epoch,$(BUILD)/win-tests)
	cmake --build $(BUILD)/win-tests --target nubrik -j $(JOBS)
	JOBS=$(JOBS) ./scripts/check-repro $(BUILD)/repro $(BUILD)/win-tests/nubrik.dll

# Every test of a suite in one process, in a shuffled order: no test may rely
# on what ran before it. The Wine soak is left out (it is long and its order
# does not matter); so is X11Put, which only x11_clipboard.sh runs.
SANITIZER_OPTIONS = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TSAN_OPTIONS=halt_on_error=1

test-shuffle: deps $(BUILD)/win-tests/CMakeCache.txt
	$(call epoch,$(BUILD)/win-tests)
	cmake -S . -B $(BUILD)/asan $(NATIVE_CONFIG) -DNUBRIK_SANITIZE=address,undefined >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)
	cmake -S . -B $(BUILD)/tsan $(NATIVE_CONFIG) -DNUBRIK_SANITIZE=thread >/dev/null
	cmake --build $(BUILD)/tsan -j $(JOBS)
	cmake --build $(BUILD)/win-tests -j $(JOBS)
	for seed in $(SHUFFLE_SEEDS); do \
	    for b in asan tsan; do \
	        $(SANITIZER_OPTIONS) $(BUILD)/$$b/tests/native/nubrik_core_tests \
	            --gtest_shuffle --gtest_random_seed=$$seed || exit 1; \
	    done; \
	done
	./scripts/with-wine sh -c 'for seed in $(SHUFFLE_SEEDS); do \
	    wine $(BUILD)/win-tests/tests/wine/nubrik_wine_tests.exe --dll=$(abspath $(BUILD)/win-tests/nubrik.dll) \
	        "--gtest_filter=-Soak.*:X11Put.*" --gtest_shuffle --gtest_random_seed=$$seed || exit 1; \
	done'

mutants: deps
	./scripts/mutants --jobs $(MUTANT_JOBS); status=$$?; ./scripts/quote-figures; exit $$status

# The native set in bench, the bench host and its DLL in bench-win.
bench: deps $(BUILD)/bench-win/CMakeCache.txt
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DNUBRIK_BENCH=ON $(WERROR_CONFIG) >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)
	$(call epoch,$(BUILD)/bench-win)
	cmake --build $(BUILD)/bench-win --target nubrik nubrik-bench -j $(JOBS)
	./scripts/with-wine ./scripts/bench $(BUILD) docs/figures/bench.md
	./scripts/quote-figures

format: deps
	$(CLANG_FORMAT) -i --style=file $(FORMAT_FILES)

format-check: deps
	@ok=1; for f in $(FORMAT_FILES); do \
	    $(CLANG_FORMAT) --style=file "$$f" | cmp -s - "$$f" || { echo "not formatted: $$f" >&2; ok=0; }; \
	done; \
	[ $$ok = 1 ] || { echo "make format formats them" >&2; exit 1; }

figures-check: deps
	@./scripts/quote-figures --check

lint: deps
	CLANG_TIDY=$(CLANG_TIDY) JOBS=$(JOBS) ./scripts/lint $(BUILD)

clean:
	rm -rf $(BUILD)
