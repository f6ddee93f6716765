# nubrik: the plug-in DLL (cross build with MinGW-w64) and its native core.
#
#   make demo    build the DLL and the demo host, run a sample scene under Wine
#   make dll     build only nubrik.dll and print its path
#   make test    every test: the native core under the sanitizers, the
#                fuzzers briefly, and the built DLL under Wine
#   make bench   benchmarks, native and under Wine
#   make fuzz    the fuzzers, FUZZ_SECONDS each (default 600)

BUILD        ?= build
JOBS         ?= $(shell nproc)
FUZZ_SECONDS ?= 600
TEST_FUZZ_SECONDS ?= 60

WIN_CONFIG  = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
NATIVE_CONFIG = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

.PHONY: all deps dll demo test test-native test-fuzz test-wine bench fuzz clean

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

bench: deps $(BUILD)/win/CMakeCache.txt
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DNUBRIK_BENCH=ON >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)
	cmake -S . -B $(BUILD)/win -DNUBRIK_BENCH=ON >/dev/null
	cmake --build $(BUILD)/win --target nubrik nubrik-bench -j $(JOBS)
	./scripts/with-wine ./scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD)
