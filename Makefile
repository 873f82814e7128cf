# The two everyday commands: `make run` and `make test`. Both install what is
# missing from Debian's packages first, then configure and build with CMake.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test bench fuzz install package windows clean

all: build

deps:
	@tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	tools/run-viewer.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Benchmarks: figures compared as ratios within one run (see README).
bench: build
	$(BUILD)/bench/png_decoding_bench
	$(BUILD)/bench/startup_bench

# The decoder's fuzz target for longer than `make test` gives it (seconds).
FUZZ_SECONDS ?= 600
fuzz: build
	rm -rf $(BUILD)/fuzz-long && mkdir -p $(BUILD)/fuzz-long
	$(BUILD)/tests/write_seed_corpus $(BUILD)/fuzz-long/seeds
	fuzz/run.sh explore $(BUILD)/fuzz/png_fuzzer $(BUILD)/fuzz-long $(FUZZ_SECONDS)

# Installing: the viewer into $(PREFIX)/bin, its manual page into
# $(PREFIX)/share/man/man1; DESTDIR stages the install elsewhere, as
# packagers do.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package: $(BUILD)/velmo_<version>_<architecture>.deb.
package: build
	cmake --build $(BUILD) --target package

# velmo.exe for 32-bit and 64-bit Windows, cross-built with MinGW-w64:
# $(BUILD)/velmo-<version>-win32.zip and $(BUILD)/velmo-<version>-win64.zip
# (see README, "Windows"). Fetches libpng's and GLFW's Debian sources the
# first time.
windows: configure
	cmake --build $(BUILD) --target windows -j $(JOBS)

clean:
	rm -rf $(BUILD)
