# The two everyday commands: `make run` (the main job) and `make test`.
JOBS ?= $(shell nproc)
RELEASE := build/release

.PHONY: run test bench bootstrap build clean fuzz

bootstrap:
	@./scripts/bootstrap.sh

build: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) >/dev/null

run: build
	@if [ -x $(RELEASE)/host/kr460 ]; then $(RELEASE)/host/kr460 demo; \
	 else $(RELEASE)/examples/crypto_demo; fi

test: bootstrap
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	ctest --preset release -j $(JOBS)
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	$(MAKE) fuzz SECONDS=20

# Each libFuzzer harness for SECONDS seconds (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), all at once; findings land in
# build/fuzz/fuzz/fuzz-findings/.
SECONDS ?= 30
FUZZ := build/fuzz
fuzz: bootstrap
	cmake --preset fuzz -DKR460_FUZZ_SECONDS=$(SECONDS) >/dev/null
	cmake --build $(FUZZ) --target kr460_fuzzers -j $(JOBS) >/dev/null
	ctest --test-dir $(FUZZ) -R '^fuzz\.' -j $(JOBS) --output-on-failure

bench: build
	$(RELEASE)/bench/kr460_bench

clean:
	rm -rf build
