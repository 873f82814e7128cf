# The two everyday commands: `make run` builds and runs the viewer; `make
# test` builds and runs every test. Each first installs what is missing from
# Debian's packages, then configures and builds with CMake.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

.PHONY: all viewer everything run test bench fuzz install uninstall package windows clean

all: viewer

# The viewer and the sample picture alone: no test toolchain, no network.
viewer:
	@tools/install-deps.sh viewer
	$(CONFIGURE) -DVELMO_TESTS=OFF -DVELMO_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: viewer
	tools/run-viewer.sh $(BUILD)

# Everything: the viewer, the tests, the benchmarks and the fuzz target.
everything:
	@tools/install-deps.sh tests
	$(CONFIGURE) -DVELMO_TESTS=ON -DVELMO_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

test: everything
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Benchmarks: figures compared as ratios within one run (see README).
bench: everything
	$(BUILD)/bench/png_decoding_bench
	$(BUILD)/bench/resampling_bench
	$(BUILD)/bench/startup_bench

# The decoder's fuzz target for longer than `make test` gives it, at random
# (seconds). fuzz.build fetches and builds what it needs when missing.
FUZZ_SECONDS ?= 600
fuzz: everything
	ctest --test-dir $(BUILD) -R '^fuzz\.build$$' --output-on-failure
	rm -rf $(BUILD)/fuzz-long && mkdir -p $(BUILD)/fuzz-long
	$(BUILD)/tests/write_seed_corpus $(BUILD)/fuzz-long/seeds
	fuzz/run.sh explore $(BUILD)/fuzz/png_fuzzer $(BUILD)/fuzz-long $(FUZZ_SECONDS)

# Installing: the viewer into $(PREFIX)/bin, its manual page into
# $(PREFIX)/share/man/man1, its copyright and changelog into
# $(PREFIX)/share/doc/velmo, its desktop entry, icons and AppStream metainfo
# into $(PREFIX)/share/applications, icons/hicolor and metainfo; DESTDIR
# stages the install elsewhere, as packagers do. `sudo make install` builds what is missing or out of date as
# the build's owner and only installs as root (tools/install-build.sh);
# `sudo make uninstall` removes exactly what the installs put in place.
PREFIX ?= /usr/local
install:
	DESTDIR="$(DESTDIR)" tools/install-build.sh install $(BUILD) "$(PREFIX)" $(JOBS)

uninstall:
	tools/install-build.sh uninstall $(BUILD)

# The Debian package: $(BUILD)/velmo_<version>_<architecture>.deb.
package: viewer
	@tools/install-deps.sh package
	cmake --build $(BUILD) --target package

# velmo.exe for 32-bit and 64-bit Windows, cross-built with MinGW-w64:
# $(BUILD)/velmo-<version>-win32.zip and $(BUILD)/velmo-<version>-win64.zip
# (see README, "Windows"). Fetches libpng's and GLFW's Debian sources the
# first time. Builds what the zips hold, not the Windows tests' programs,
# which `make test` builds (the target windows_tests).
windows:
	@tools/install-deps.sh windows
	$(CONFIGURE)
	cmake --build $(BUILD) --target windows -j $(JOBS)

# All of the build but the record of what `make install` put in place,
# which `make uninstall` needs.
clean:
	@if [ -f "$(BUILD)/install_record.txt" ]; then \
	  find "$(BUILD)" -mindepth 1 -maxdepth 1 ! -name install_record.txt -exec rm -rf {} +; \
	  echo "make clean: kept $(BUILD)/install_record.txt until make uninstall"; \
	else \
	  echo "rm -rf $(BUILD)"; rm -rf "$(BUILD)"; \
	fi
