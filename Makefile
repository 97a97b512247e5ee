# Everything a user or CI needs; see README.md.
PREFIX ?= /opt/zov
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 15
CMAKE_FLAGS ?=

.PHONY: setup build build-asan build-fuzz test install demo bench clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B build -G Ninja $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

build-asan: setup
	cmake -S . -B build-asan -G Ninja -DZOV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)

build-fuzz: setup
	cmake -S . -B build-fuzz -G Ninja -DZOV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)

test: build build-asan build-fuzz
	bash scripts/check-layers.sh
	ctest --test-dir build -j $(JOBS) --output-on-failure
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan -j $(JOBS) --output-on-failure
	bash scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

install: build
	cmake --install build --prefix "$(PREFIX)"

demo: build
	bash scripts/demo.sh

bench: build
	@for b in build/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build build-asan build-fuzz demo
