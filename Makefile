# The two everyday commands: `make run` and `make test`.
BUILD      ?= build
BUILD_SAN  ?= build-san
BUILD_BENCH ?= build-bench
# The benchmark build holds 200000 particles: its largest run has 100000.
BENCH_NPMAX ?= 200000
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
RUNDIR     ?= run

.PHONY: all build run test test-plain test-san bench validate setup clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKALVITRO_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Run the shipped example in a scratch folder, so the inputs in examples/
# are never overwritten.
run: build
	rm -rf $(RUNDIR) && mkdir -p $(RUNDIR)
	cp examples/supercritical/fort.15 examples/supercritical/fort.25 $(RUNDIR)/
	cd $(RUNDIR) && ../$(BUILD)/kalvitro | tee report.txt
	@echo
	@echo "Outputs are in $(CURDIR)/$(RUNDIR): report.txt, fort.66 (samples), fort.8 (snapshot), fort.21 (final configuration)"

test: setup test-plain test-san

test-plain:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKALVITRO_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-san:
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Release -DKALVITRO_SANITIZE=ON -DKALVITRO_TESTS=ON >/dev/null
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS)

# Tools the sweeps need from Debian: GNU parallel.
setup:
	@command -v parallel >/dev/null 2>&1 || (apt-get update && apt-get install -y parallel) || \
	  echo "could not install GNU parallel: kalvitro-sweep and its test need it"

# The published reference state points, run and compared (a few minutes).
validate: setup build
	validation/validate.sh $(BUILD) $(BUILD)/validation

bench:
	@dpkg -s libbenchmark-dev >/dev/null 2>&1 || (apt-get update && apt-get install -y libbenchmark-dev)
	cmake -S . -B $(BUILD_BENCH) -DCMAKE_BUILD_TYPE=Release -DKALVITRO_TESTS=OFF -DKALVITRO_BENCH=ON \
	  -DKALVITRO_NPMAX=$(BENCH_NPMAX) >/dev/null
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	$(BUILD_BENCH)/bench/kalvitro_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
	  --plot=bench/cost_per_attempt.svg

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_BENCH) $(RUNDIR)
