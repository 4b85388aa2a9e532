// The WebAssembly pass in Node beside the native one-thread pass, in one run:
// rounds alternate between the two, each timing one pass over the same size
// of RGBA picture, and the medians are compared. The wasm pass is timed
// alone and through the package's scatter(), which also copies the picture
// into the module's memory and back. Then the whole file: the package's
// scatterFile (decode, pass, encode in its worker) beside `vl-dren --threads 1`
// on the same 12-megapixel camera JPEG, in alternating rounds.
// Usage: node bench/wasm_bench.mjs BUILD_DIR [ROUNDS [WIDTH HEIGHT]]   (BUILD_DIR: build/native)
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

const [build, rounds = 7, width = 4000, height = 3000] = process.argv.slice(2).map((a, i) => (i ? Number(a) : a));
if (!build) {
    console.error('usage: node bench/wasm_bench.mjs BUILD_DIR [ROUNDS [WIDTH HEIGHT]]');
    process.exit(2);
}
const timer = path.join(build, 'bench', 'layout_timer');
const packageDir = path.resolve(build, 'js');
const {scatter, scatterFile} = await import(pathToFileURL(path.join(packageDir, 'index.js')).href);
const {loadModule, moduleExports} = await import(pathToFileURL(path.join(packageDir, 'module.js')).href);
await loadModule();
const engine = moduleExports(null);

const bytesPerPixel = 4;
const size = width * height * bytesPerPixel;
const pixels = new Uint8Array(size);
for (let i = 0; i < size; ++i) {
    pixels[i] = Math.imul(i, 2654435761) >>> 13;
}
const address = engine.vl_dren_wasm_allocate(size);
new Uint8Array(engine.memory.buffer, address, size).set(pixels);

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const milliseconds = (run) => {
    const start = performance.now();
    run();
    return performance.now() - start;
};

console.log(`${width} x ${height} RGBA, one pass, median of ${rounds} alternating rounds, ms`);
console.log(`${'spread'.padEnd(8)} ${'native'.padStart(8)} ${'wasm'.padStart(8)} ${'scatter()'.padStart(10)}` +
            ` ${'wasm/native'.padStart(12)} ${'scatter()/native'.padStart(17)}`);
for (const spread of [3, 16, 32]) {
    const native = [];
    const wasm = [];
    const packaged = [];
    for (let round = 0; round < rounds; ++round) {
        const printed = execFileSync(timer, [width, height, bytesPerPixel, spread, 1].map(String)).toString();
        native.push(Number(printed.match(/library ([0-9.]+)/)[1]));
        wasm.push(milliseconds(
            () => engine.vl_dren_wasm_scatter(address, width, height, bytesPerPixel, spread, spread, 1, 0)));
        const start = performance.now();
        await scatter(pixels, width, height, {spreadWidth: spread, spreadHeight: spread});
        packaged.push(performance.now() - start);
    }
    const [n, w, p] = [median(native), median(wasm), median(packaged)];
    console.log(`${`${spread}x${spread}`.padEnd(8)} ${n.toFixed(1).padStart(8)} ${w.toFixed(1).padStart(8)} ` +
                `${p.toFixed(1).padStart(10)} ${(w / n).toFixed(2).padStart(12)} ${(p / n).toFixed(2).padStart(17)}`);
}

// The camera JPEG the web tests time the page with, made by their own recipe.
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'wasm-bench-'));
execFileSync('/usr/bin/python3', [fileURLToPath(new URL('../tests/web/make_pictures.py', import.meta.url)), folder,
                                  '--large']);
const camera = path.join(folder, 'camera-12mp.jpg');
const cameraBytes = fs.readFileSync(camera);
const cli = path.join(build, 'cli', 'vl-dren');
const written = path.join(folder, 'native.jpg');
const native = [];
const packaged = [];
let same = true;
await scatterFile(cameraBytes);  // the worker and its module started once, as a program's first call does
for (let round = 0; round < rounds; ++round) {
    native.push(milliseconds(() => execFileSync(cli, ['-q', '--threads', '1', camera, written])));
    const start = performance.now();
    const {bytes} = await scatterFile(cameraBytes);
    packaged.push(performance.now() - start);
    same &&= Buffer.from(bytes).equals(fs.readFileSync(written));
}
const [n, p] = [median(native), median(packaged)];
console.log(`\n12-megapixel camera JPEG (${(cameraBytes.length / 1e6).toFixed(1)} MB), 16 x 16, one pass, ` +
            `median of ${rounds} alternating rounds, ms`);
console.log(`${'vl-dren --threads 1'.padStart(20)} ${'scatterFile'.padStart(12)} ${'ratio'.padStart(6)}  same bytes`);
console.log(`${n.toFixed(0).padStart(20)} ${p.toFixed(0).padStart(12)} ${(p / n).toFixed(2).padStart(6)}  ${same}`);
fs.rmSync(folder, {recursive: true, force: true});
