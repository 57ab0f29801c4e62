# Entry point. `make run` and `make test` do all the set-up a fresh Debian 12 machine needs.
.PHONY: all bootstrap frontend build run preview test lint bench clean package

JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan

all: build

bootstrap:
	@scripts/bootstrap

frontend: bootstrap
	npx vite build --config frontend/vite.config.ts --logLevel warn

# The optimised binary with the front end embedded, plus the unit tests and benchmarks. It
# accepts --dev and --automation, which the end-to-end tests need; a package is built
# without SKERROW_DEV_FLAGS.
build: frontend
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DSKERROW_APP=ON -DSKERROW_DEV_FLAGS=ON > /dev/null
	$(MAKE) -s -C $(BUILD) -j$(JOBS)

# The release program (no development server, no automation) as a Debian package and a
# relocatable tarball for per-user installs, in build/package/.
package: frontend
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DSKERROW_APP=ON -DSKERROW_DEV_FLAGS=ON > /dev/null
	$(MAKE) -s -C $(BUILD) -j$(JOBS) skerrow_release
	scripts/package $(BUILD)/skerrow_release $(BUILD)/package

run: build
	./$(BUILD)/skerrow

# The front end alone in a browser tab ("Aperçu navigateur"), served on 127.0.0.1 (PORT=0: any free port).
PORT ?= 4173
preview: frontend
	node scripts/preview-server.mjs frontend/dist $(PORT)

# Host unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: bootstrap
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSKERROW_APP=OFF -DSKERROW_SANITIZE=ON > /dev/null
	$(MAKE) -s -C $(ASAN_BUILD) -j$(JOBS) skerrow_tests

lint: bootstrap
	@scripts/lint

test: build asan package
	@scripts/with-test-env scripts/run-tests

bench: build
	@scripts/with-test-env scripts/run-benches

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) frontend/dist
