# nubrik: the plug-in DLL (cross build with MinGW-w64) and its native core.
#
#   make demo    build the DLL and the demo host, run a sample scene under Wine
#   make dll     build only nubrik.dll and print its path
#   make test    every test: the native core under the sanitizers, the
#                fuzzers briefly, and the built DLL under Wine
#   make bench   benchmarks, native and under Wine
#   make fuzz    the fuzzers, FUZZ_SECONDS each (default 600)
#   make test-shuffle  the native and Wine tests in shuffled order, once for
#                each of SHUFFLE_SEEDS (not part of make test)
#   make mutants the planted faults of scripts/mutants.tsv, each against the
#                fast suites; lists the faults no test caught (long; not part
#                of make test)

BUILD        ?= build
JOBS         ?= $(shell nproc)
FUZZ_SECONDS ?= 600
TEST_FUZZ_SECONDS ?= 60

WIN_CONFIG  = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
NATIVE_CONFIG = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

SHUFFLE_SEEDS ?= 1 2 3
MUTANT_JOBS   ?= 4

.PHONY: all deps dll demo test test-native test-fuzz test-wine test-shuffle mutants bench fuzz clean

all: dll

deps:
	@./scripts/install-deps

$(BUILD)/win/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD)/win $(WIN_CONFIG) -DNUBRIK_WINE_TESTS=ON >/dev/null

dll: deps $(BUILD)/win/CMakeCache.txt
	cmake --build $(BUILD)/win --target nubrik -j $(JOBS)
	@echo "$(abspath $(BUILD)/win/nubrik.dll)"

demo: deps $(BUILD)/win/CMakeCache.txt
	cmake --build $(BUILD)/win --target nubrik nubrik-demo -j $(JOBS)
	./scripts/with-wine ./scripts/demo $(BUILD)/win

test: deps test-native test-fuzz test-wine

test-native: deps
	cmake -S . -B $(BUILD)/asan $(NATIVE_CONFIG) -DNUBRIK_SANITIZE=address,undefined >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)
	ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)/tsan $(NATIVE_CONFIG) -DNUBRIK_SANITIZE=thread >/dev/null
	cmake --build $(BUILD)/tsan -j $(JOBS)
	ctest --test-dir $(BUILD)/tsan --output-on-failure -j $(JOBS)

$(BUILD)/fuzz/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD)/fuzz $(NATIVE_CONFIG) -DNUBRIK_FUZZ=ON -DNUBRIK_SANITIZE=address,undefined >/dev/null

test-fuzz: deps $(BUILD)/fuzz/CMakeCache.txt
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	./scripts/run-fuzzers $(BUILD)/fuzz $(TEST_FUZZ_SECONDS)

fuzz: deps $(BUILD)/fuzz/CMakeCache.txt
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	./scripts/run-fuzzers $(BUILD)/fuzz $(FUZZ_SECONDS)

test-wine: deps $(BUILD)/win/CMakeCache.txt
	cmake --build $(BUILD)/win -j $(JOBS)
	./scripts/with-wine ctest --test-dir $(BUILD)/win --output-on-failure

# Every test of a suite in one process, in a shuffled order: no test may rely
# on what ran before it. The Wine soak is left out (it is long and its order
# does not matter); so is X11Put, which only x11_clipboard.sh runs.
SANITIZER_OPTIONS = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TSAN_OPTIONS=halt_on_error=1

test-shuffle: deps $(BUILD)/win/CMakeCache.txt
	cmake -S . -B $(BUILD)/asan $(NATIVE_CONFIG) -DNUBRIK_SANITIZE=address,undefined >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)
	cmake -S . -B $(BUILD)/tsan $(NATIVE_CONFIG) -DNUBRIK_SANITIZE=thread >/dev/null
	cmake --build $(BUILD)/tsan -j $(JOBS)
	cmake --build $(BUILD)/win -j $(JOBS)
	for seed in $(SHUFFLE_SEEDS); do \
	    for b in asan tsan; do \
	        $(SANITIZER_OPTIONS) $(BUILD)/$$b/tests/native/nubrik_core_tests \
	            --gtest_shuffle --gtest_random_seed=$$seed || exit 1; \
	    done; \
	done
	./scripts/with-wine sh -c 'for seed in $(SHUFFLE_SEEDS); do \
	    wine $(BUILD)/win/tests/wine/nubrik_wine_tests.exe --dll=$(abspath $(BUILD)/win/nubrik.dll) \
	        "--gtest_filter=-Soak.*:X11Put.*" --gtest_shuffle --gtest_random_seed=$$seed || exit 1; \
	done'

mutants: deps
	./scripts/mutants --jobs $(MUTANT_JOBS)

bench: deps $(BUILD)/win/CMakeCache.txt
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DNUBRIK_BENCH=ON >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)
	cmake -S . -B $(BUILD)/win -DNUBRIK_BENCH=ON >/dev/null
	cmake --build $(BUILD)/win --target nubrik nubrik-bench -j $(JOBS)
	./scripts/with-wine ./scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD)
