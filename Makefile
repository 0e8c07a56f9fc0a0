.PHONY: test build deps install run check-sanitizers deb

deps:
	scripts/install-deps

build: deps
	cmake -S . -B build -G Ninja -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCHMARKS=ON
	cmake --build build

# The main job: a fresh profile over the sample address book and a caller look-up in it.
# Only what building and running need is installed; the tests are not built.
run:
	scripts/install-deps run
	cmake -S . -B build -G Ninja -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCHMARKS=OFF
	cmake --build build --target qel_host
	build/host/qel demo

test: deps
	scripts/test

PREFIX ?= /usr/local

install: build
	cmake --install build --prefix $(PREFIX)

# ASan+UBSan over the whole suite, TSan over the thread-heavy tests.
check-sanitizers: deps
	scripts/check-sanitizers

# Debian packages into dist/ (install them with apt install ./dist/*.deb).
deb: deps
	scripts/make-deb
