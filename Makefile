# Everything a user or CI needs; see README.md.
PREFIX ?= /opt/zov
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 15
CMAKE_FLAGS ?=
# A report of ThreadSanitizer fails the test it came from.
TSAN_CTEST = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j $(JOBS) --output-on-failure

.PHONY: setup build build-asan build-tsan build-fuzz test test-tsan install package demo bench clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B build -G Ninja $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

build-asan: setup
	cmake -S . -B build-asan -G Ninja -DZOV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)

# ThreadSanitizer: the node link's threads and every test's own.
build-tsan: setup
	cmake -S . -B build-tsan -G Ninja -DZOV_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)

build-fuzz: setup
	cmake -S . -B build-fuzz -G Ninja -DZOV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)

test: build build-asan build-tsan build-fuzz
	bash scripts/check-layers.sh
	ctest --test-dir build -j $(JOBS) --output-on-failure
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan -j $(JOBS) --output-on-failure
	$(TSAN_CTEST)
	bash scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

test-tsan: build-tsan
	$(TSAN_CTEST)

install: build
	cmake --install build --prefix "$(PREFIX)"

# build/zov_VERSION_ARCH.deb: the service under /opt/zov, without the simulators.
package: build
	cd build && cpack -G DEB

demo: build
	bash scripts/demo.sh

bench: build
	@for b in build/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build build-asan build-tsan build-fuzz demo
