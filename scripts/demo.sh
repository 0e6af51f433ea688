#!/usr/bin/env bash
# The whole chain on the simulated chip, as a user meets it: installs what is missing,
# builds, then in a fresh working folder makes a product's keys (mintkey), seals an example
# firmware (sealkit) and hands it to the programmer. Prints what each step did and ends
# with one line saying whether the chain succeeded; exits non-zero when a step failed.
#   scripts/demo.sh [--no-setup]    (--no-setup: skip installing and use build/ as it is)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "${1:-}" != "--no-setup" ]; then
  bash scripts/setup.sh || { echo "demo: set-up failed"; echo "DEMO FAILED"; exit 1; }
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build -j"${DEMO_JOBS:-3}" --target mintkey sealkit programmer chipsim rpc_session simprobe_state tarvex_stubs tarvex_config >/dev/null ||
    { echo "demo: build failed"; echo "DEMO FAILED"; exit 1; }
else
  # Nothing is built here: say so once rather than fail every step.
  for f in bin/mintkey bin/sealkit bin/programmer bin/chipsim bin/rpc_session bin/simprobe_state bin/config \
    lib/libjlinkarm.so.6 stubs; do
    if [ ! -e "build/$f" ]; then
      echo "demo: build/ has no $f: build first (scripts/demo.sh without --no-setup builds it)"
      exit 1
    fi
  done
fi
bin=$root/build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-demo-XXXXXX")
cd "$work"
echo "demo: working folder $work"

failed=""
step() {
  # step "what it does" command...: runs the command with its output in a log of its own.
  local what=$1; shift
  local log
  stepno=$((stepno + 1))
  log=$(printf 'step%02d.log' "$stepno")
  if "$@" >"$log" 2>&1; then
    echo "[ ok ] $what"
  else
    echo "[FAIL] $what (exit $?); last lines of $work/$log:"
    tail -n 15 "$log" | sed 's/^/       /'
    failed+="$what; "
    return 1
  fi
}
stepno=0

# 1. Keys and product.json for the example product (ECDSA signature, security on).
step "mintkey: keys of product 'demo_sensor' from examples/product_args.json into keys/" \
  "$bin/mintkey" --product_args="$root/examples/product_args.json" --output=keys &&
  echo "       made: $(cd keys && ls | tr '\n' ' ')"

# 2. An example build output of our own: 16 KB, boot option carrying sign type 1 (ECDSA).
step "example firmware: firmware.bin (16 KB, load 0x00210000, sign type ECDSA in boot_config bits 10-11)" \
  python3 "$root/examples/make_firmware.py" firmware.bin --sign-type 1 --load 0x00210000 --run 0x00210100

# 3. Encrypt and sign it for product type 5 with the product's keys.
step "sealkit encryptandsign: firmware.bin -> secure/firmware_secure.bin (product type 5, flash 1024 KB)" \
  "$bin/sealkit" --operation=encryptandsign --firmware_key=keys/firmware.key \
  --signature_key=keys/sign.key --signature_pub_key=keys/sign_pub.key \
  --product_json_path=keys/product.json -f firmware.bin -o secure/firmware_secure.bin \
  -a 0x00200000 -z 1024 -t 5 &&
  echo "       secure image: $(stat -c %s secure/firmware_secure.bin) bytes (firmware $(stat -c %s firmware.bin) + header and signature)"

# 4. The programmer through the stand-in probe library: eFuse key image and mode-control
#    word, the secure image started at once, then the eFuse layout. The DFU stubs and
#    flash_id.json are read from the working folder, as beside a real installation.
cp -r "$root/build/stubs/." "$work/"
mkdir -p "$work/config" && cp "$root/config/flash_id.json" "$work/config/"
export TARVEX_SIMPROBE_SCENARIO=$work/probe.json
printf '{ "family": 5, "state": "%s/chip_probe.state" }\n' "$work" >"$TARVEX_SIMPROBE_SCENARIO"
step "programmer writeefuse: keys/Encrypt_key_info.bin and keys/Mode_control.bin, product type 5" \
  "$bin/programmer" writeefuse keys/Encrypt_key_info.bin keys/Mode_control.bin 5
step "programmer program: secure/firmware_secure.bin at 0x00200000 (1024 KB, type 5), started (y)" \
  "$bin/programmer" program secure/firmware_secure.bin y 0x00200000 1024 5
if step "programmer readefuse: the eFuse layout" "$bin/programmer" readefuse; then
  sed 's/^/       /' "$(printf 'step%02d.log' "$stepno")"
fi
# The chip the probe left behind (the stand-in's saved state): the key image and the
# mode-control word in both eFuse copies, the secure image in flash where it was programmed.
if step "chip's final state: eFuse key image and mode control (main and backup), secure firmware in flash at its load address" \
  "$bin/simprobe_state" "$TARVEX_SIMPROBE_SCENARIO" \
  efuse 0x154 keys/Encrypt_key_info.bin efuse 0x64 keys/Encrypt_key_info.bin \
  efuse 0x150 keys/Mode_control.bin efuse 0x60 keys/Mode_control.bin \
  flash 0x00210000 secure/firmware_secure.bin; then
  sed 's/^/       /' "$(printf 'step%02d.log' "$stepno")"
fi

# 5. RPC mode: programmer thriftserver 0 serves a short session over the serial link to
#    chipsim (pty, replies paced at the wire rate of 2000000 baud).
rpc_session() {
  local sim_pid server_pid pty port rc
  "$bin/chipsim" --family 5 --pace --state chip_serial.state >chipsim.out 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do pty=$(head -n 1 chipsim.out 2>/dev/null); [ -n "$pty" ] && break; sleep 0.1; done
  "$bin/programmer" thriftserver 0 >server.out 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/^RPC Port = //p' server.out 2>/dev/null)
    [ -n "$port" ] && break
    sleep 0.1
  done
  rc=1
  if [ -n "$pty" ] && [ -n "$port" ]; then
    echo "chipsim on $pty, server on port $port"
    "$bin/rpc_session" "$port" "$pty" secure/firmware_secure.bin "${DEMO_DUMP_ADDRESS:-0x00210000}" dump.bin 5 0x00200000 2000000
    rc=$?
  fi
  # quit ends the server; whatever is still running is stopped here.
  for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null
  kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null
  return $rc
}
if step "RPC session: connect with reset and stub start, download, dump and compare, quit" rpc_session; then
  sed 's/^/       /' "$(printf 'step%02d.log' "$stepno")"
fi

cd "$root"
if [ -z "$failed" ]; then
  echo "DEMO OK: the chain succeeded (working folder $work)"
  exit 0
fi
echo "DEMO FAILED: ${failed%; }"
exit 1
