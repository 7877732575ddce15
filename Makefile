# The two everyday commands: `make run` and `make test`.
SHELL       := /bin/bash
# The folders that recipes remove (rm -rf) are set here or on make's command
# line, never taken from the environment: a BUILD or RUNDIR exported for
# something else would have been removed by `make clean` or `make run`.
BUILD       := build
BUILD_SAN   := build-san
BUILD_BENCH := build-bench
BUILD_BARE  := build-bare
# The benchmark build holds 200000 particles: its largest run has 100000.
BENCH_NPMAX ?= 200000
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
RUNDIR      := run
# Warnings as errors: CI turns this on (make test WERROR=ON); a user's newer
# compiler with a new warning still builds.
WERROR      ?= OFF
CMAKE_ARGS  ?=
CONFIGURE    = -DCMAKE_BUILD_TYPE=Release -DKALVITRO_WERROR=$(WERROR) $(CMAKE_ARGS)
INSTALL      = tools/setup/install-missing
# The make that `cmake --build` runs is a sub-make: without this it prints
# its "Entering directory" lines among the program's output.
MAKEFLAGS   += --no-print-directory

.PHONY: all build run test test-plain test-san test-bare test-cluster setup bench validate fuzz clean

all: build

# The program alone: running the example needs no test framework.
build:
	cmake -S . -B $(BUILD) $(CONFIGURE) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target kalvitro kalvitro-analyze

# Run the shipped example in a scratch folder, so the inputs in examples/
# are never overwritten. The program keeps its report in kalvitro.log.
run: build
	rm -rf $(RUNDIR) && mkdir -p $(RUNDIR)
	cp examples/supercritical/fort.15 examples/supercritical/fort.25 $(RUNDIR)/
	cd $(RUNDIR) && $(CURDIR)/$(BUILD)/kalvitro
	@echo
	@echo "Outputs are in $(CURDIR)/$(RUNDIR): kalvitro.log (the report), fort.66 (samples), fort.8 (snapshot), fort.21 (final configuration)"

# CLUSTER=1 (as CI does, as root) also runs the cluster tests (test-cluster).
# They mostly wait on Slurm's queue, so they run beside the sanitizer phase;
# their output is kept apart and shown when they end.
CLUSTER     ?=
test: setup test-plain
ifeq ($(CLUSTER),1)
	@echo "make test-cluster: beside the sanitizer phase (its output: $(BUILD)/test-cluster.log)"; \
	  $(MAKE) test-cluster >$(BUILD)/test-cluster.log 2>&1 & cluster=$$!; \
	  $(MAKE) test-san; san=$$?; \
	  wait $$cluster; cluster=$$?; \
	  echo "---- make test-cluster (beside the sanitizer phase) ----"; \
	  cat $(BUILD)/test-cluster.log; \
	  [ $$san -eq 0 ] && [ $$cluster -eq 0 ]
else
	@$(MAKE) test-san
endif
	@$(MAKE) test-bare

test-plain:
	cmake -S . -B $(BUILD) $(CONFIGURE) -DKALVITRO_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-san:
	cmake -S . -B $(BUILD_SAN) $(CONFIGURE) -DKALVITRO_SANITIZE=ON -DKALVITRO_TESTS=ON >/dev/null
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS)

# A machine without GoogleTest: `make run` must still build and run the
# example. The test framework is hidden from CMake to make sure of it.
test-bare:
	rm -rf $(BUILD_BARE)/run
	$(MAKE) run BUILD=$(BUILD_BARE) RUNDIR=$(BUILD_BARE)/run \
	  CMAKE_ARGS="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE" >$(BUILD_BARE).log 2>&1 || \
	  { cat $(BUILD_BARE).log; exit 1; }
	cmp $(BUILD_BARE)/run/kalvitro.log tests/golden/example/report.txt
	@! grep -n "Entering directory\|Leaving directory" $(BUILD_BARE).log
	@echo "make run without GoogleTest: built, ran, report identical to the golden run"

# kalvitro-sweep --slurm against a real one-node Slurm brought up on this
# machine (as root; it installs Slurm and MUNGE when missing) and taken down
# afterwards, whatever the tests' outcome. Part of `make test` only with
# CLUSTER=1.
SLURM_STATE  = $(BUILD)/slurm-local
test-cluster: setup
	cmake -S . -B $(BUILD) $(CONFIGURE) -DKALVITRO_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target kalvitro kalvitro-analyze kalvitro_cluster_tests
	@state=$(abspath $(SLURM_STATE)); \
	  trap 'tools/cluster/slurm-local down "$$state"' EXIT; \
	  tools/cluster/slurm-local up "$$state" && \
	  SLURM_CONF="$$state/slurm.conf" $(BUILD)/tests/kalvitro_cluster_tests

# What the tests need from Debian: GoogleTest, and GNU parallel for the sweeps.
setup:
	@$(INSTALL) libgtest-dev
	@$(INSTALL) --optional parallel

# The published reference state points, run and compared (a few minutes),
# then the ln Pi(N) curve at T = 1.5 against the published one (about 12
# minutes on 2 cores).
validate: setup build
	validation/validate.sh $(BUILD) $(BUILD)/validation

bench:
	@$(INSTALL) libbenchmark-dev
	cmake -S . -B $(BUILD_BENCH) $(CONFIGURE) -DKALVITRO_TESTS=OFF -DKALVITRO_BENCH=ON \
	  -DKALVITRO_NPMAX=$(BENCH_NPMAX) >/dev/null
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	$(BUILD_BENCH)/bench/kalvitro_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
	  --plot=bench/cost_per_attempt.svg

# The fuzz targets of every reader (tests/fuzz/README.md), FUZZ_SECONDS each
# (FUZZ_TARGETS: some of them). Needs clang++ with libFuzzer; not part of
# `make test`.
BUILD_FUZZ   := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz:
	cmake -S . -B $(BUILD_FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
	  -DKALVITRO_FUZZ=ON -DKALVITRO_NPMAX=1000 $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	tests/fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_BENCH) $(BUILD_BARE) $(BUILD_BARE).log $(RUNDIR) $(BUILD_FUZZ)

# An empty one would make `rm -rf $(BUILD_BARE)/run` remove /run.
$(foreach v,BUILD BUILD_SAN BUILD_BENCH BUILD_BARE BUILD_FUZZ RUNDIR SLURM_STATE,\
  $(if $(strip $($(v))),,$(error $(v) is empty: give it a folder name)))
