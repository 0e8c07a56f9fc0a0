.PHONY: test build deps install run

deps:
	scripts/install-deps

build: deps
	cmake -S . -B build -G Ninja
	cmake --build build

test: deps
	scripts/test

PREFIX ?= /usr/local

install: build
	cmake --install build --prefix $(PREFIX)
