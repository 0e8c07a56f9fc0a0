.PHONY: test build deps

deps:
	scripts/install-deps

build: deps
	cmake -S . -B build -G Ninja
	cmake --build build

test: deps
	scripts/test
