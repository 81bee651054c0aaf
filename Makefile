# The two everyday commands: `make run` (the main job) and `make test`.
JOBS ?= $(shell nproc)
RELEASE := build/release

.PHONY: run test bench bootstrap build install package clean fuzz windows test-windows windows-package

bootstrap:
	@./scripts/bootstrap.sh

build: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) >/dev/null

run: build
	@$(RELEASE)/host/kr460 demo

# make test (README.md, "What make test runs"): each tree configured and
# built once. The release tree serves the Windows tests' Linux side too; the
# sanitizer tree leaves out the end-to-end tests (the asan presets). What
# does not change from run to run (the cross-built GoogleTest, pristine Wine
# prefixes) is kept in the build cache, ~/.cache/kr460 (KR460_CACHE_DIR).
test: bootstrap
	./scripts/check-format.sh
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	ctest --preset release -j $(JOBS)
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	$(MAKE) fuzz SECONDS=20
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan --target reliability_lock_test parallel_tokens_test batch_flow_test -j $(JOBS) >/dev/null
	ctest --preset tsan -R '^(ModuleLock|ParallelTokens|Batch)\.'
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)
	ctest --preset windows -j $(JOBS)
	cmake --preset windows-x86 >/dev/null
	cmake --build --preset windows-x86 -j $(JOBS) >/dev/null

# The Windows form: the library, its crypto and platform layer and their
# tests, cross-built with mingw-w64 into build/windows. Its tests run under
# Wine (a private prefix in build/windows) and drive the Linux kr460-sim of
# the release build (and its engine in win_fault_peer, for faults) over
# loopback TCP.
windows: bootstrap
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

# The 32-bit (i686) form, for 32-bit hosts: the library, the two controls,
# kr460.exe, treecopy.exe and their tests, in build/windows-x86.
.PHONY: windows-x86
windows-x86: bootstrap
	cmake --preset windows-x86
	cmake --build --preset windows-x86 -j $(JOBS)

# The installers, build/windows/kr460-setup-<version>.exe (NSIS) and
# kr460-<version>-x64.msi (wixl); also made by `make windows`, since the
# installer tests under test-windows need them. Signed when KR460_SIGN_CERT
# and KR460_SIGN_KEY are set (docs/packaging.md).
windows-package: windows
	cmake --build --preset windows --target windows-package
	@ls build/windows/kr460-setup-*.exe build/windows/kr460-*-x64.msi

test-windows: windows
	cmake --preset release >/dev/null
	cmake --build --preset release --target kr460-sim win_fault_peer win_squatter win_sign_check kr460-hidraw-run -j $(JOBS) >/dev/null
	ctest --preset windows -j $(JOBS)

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

# make install [PREFIX=/usr/local] [DESTDIR=...]: a build for that prefix,
# installed below it and nowhere else. System-wide registration, the browser
# host manifests and udev are explicit steps (docs/packaging.md), or the
# Debian package's maintainer scripts.
PREFIX ?= /usr/local
INSTALL_BUILD := build/install

install: bootstrap
	@cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DKR460_TESTS=OFF >/dev/null
	@cmake --build $(INSTALL_BUILD) -j $(JOBS) >/dev/null
	DESTDIR=$(DESTDIR) cmake --install $(INSTALL_BUILD)

# make package: the Debian packages (prefix /usr) in build/package, one per
# component (docs/packaging.md).
PACKAGE_BUILD := build/package

package: bootstrap
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKR460_TESTS=OFF >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS) >/dev/null
	@rm -f $(PACKAGE_BUILD)/*.deb
	@cd $(PACKAGE_BUILD) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@ls $(PACKAGE_BUILD)/*.deb

clean:
	rm -rf build
