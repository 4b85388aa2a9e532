// The npm package: its pixels and states against the native library's, its
// argument checks, and the tarball npm pack makes.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {describe, test} from 'node:test';
import {fileURLToPath, pathToFileURL} from 'node:url';

import {assertVlDrenFile, cliRange, cliReason, cliWarnings, makePictures, packageDir, readSize, recipeBytes, runCli, scatterNatively,
        scratch, writePng} from './support.js';

const vlDren = await import(pathToFileURL(path.join(packageDir, 'index.js')).href);
const {PictureError, scatter, scatterFile, scatterImageData} = vlDren;
const directory = scratch();
const picture = makePictures(directory);
const [, mostPasses] = cliRange('passes');

describe('the same pixels and state as the native library', () => {
    // Odd sizes so that rows end inside a batch and windows leave every edge.
    const cases = [
        {bytesPerPixel: 1, width: 37, height: 29, spreadWidth: 5, spreadHeight: 9, state: 7},
        {bytesPerPixel: 2, width: 64, height: 3, spreadWidth: 32, spreadHeight: 32, state: 0},
        {bytesPerPixel: 3, width: 97, height: 61, spreadWidth: 16, spreadHeight: 16, state: 1},
        {bytesPerPixel: 4, width: 101, height: 77, spreadWidth: 1, spreadHeight: 24, state: 4294967295},
        {bytesPerPixel: 6, width: 33, height: 40, spreadWidth: 17, spreadHeight: 2, state: 123456789},
        {bytesPerPixel: 8, width: 19, height: 50, spreadWidth: 3, spreadHeight: 31, state: 2},
        {bytesPerPixel: 4, width: 1, height: 1, spreadWidth: 32, spreadHeight: 32, state: 5},
    ];
    for (const {bytesPerPixel, width, height, spreadWidth, spreadHeight, state} of cases) {
        test(`${bytesPerPixel}-byte pixels, ${width} x ${height}, ${spreadWidth} x ${spreadHeight} from ${state}`,
             async () => {
                 const pixels = recipeBytes(width * height * bytesPerPixel, bytesPerPixel);
                 const expected = scatterNatively(directory, pixels, width, height, bytesPerPixel, spreadWidth,
                                                  spreadHeight, state);
                 const finalState = await scatter(pixels, width, height,
                                                  {bytesPerPixel, spreadWidth, spreadHeight, state});
                 assert.equal(finalState, expected.state);
                 assert.deepEqual(pixels, expected.pixels);
             });
    }

    test('state 1 and one 16 x 16 pass over the 1000 x 1000 test picture end at 95761025', async () => {
        const pixels = recipeBytes(1000 * 1000 * 4);
        const expected = scatterNatively(directory, pixels, 1000, 1000, 4, 16, 16, 1);
        assert.equal(expected.state, 95761025);
        assert.equal(await scatter(pixels, 1000, 1000), 95761025);
        assert.deepEqual(pixels, expected.pixels);
    });

    test('passes go on from the state the pass before left', async () => {
        const once = recipeBytes(60 * 45 * 3);
        const twice = once.slice();
        const options = {bytesPerPixel: 3, spreadWidth: 6, spreadHeight: 11, state: 99};
        const first = await scatter(once, 60, 45, options);
        const second = await scatter(once, 60, 45, {...options, state: first});
        assert.equal(await scatter(twice, 60, 45, {...options, passes: 2}), second);
        assert.deepEqual(twice, once);
    });

    test('scatterImageData changes a Uint8ClampedArray as scatter does', async () => {
        const image = {data: new Uint8ClampedArray(recipeBytes(40 * 30 * 4)), width: 40, height: 30};
        const expected = scatterNatively(directory, new Uint8Array(image.data), 40, 30, 4, 9, 4, 3);
        assert.equal(await scatterImageData(image, {spreadWidth: 9, spreadHeight: 4, state: 3}), expected.state);
        assert.deepEqual(new Uint8Array(image.data.buffer), expected.pixels);
    });

    test('a picture with no pixels leaves the state as it was', async () => {
        assert.equal(await scatter(new Uint8Array(0), 0, 500, {state: 42}), 42);
        assert.equal(await scatter(new Uint8Array(0), 500, 0, {state: 42}), 42);
    });

    test('progress reaches 100 in order', async () => {
        const seen = [];
        await scatter(recipeBytes(20 * 40 * 4), 20, 40, {passes: 2, onProgress: (percent) => seen.push(percent)});
        assert.ok(seen.length > 2);
        assert.deepEqual(seen, [...seen].sort((a, b) => a - b));
        assert.equal(seen.at(-1), 100);
    });
});

// The view left behind when its buffer is transferred away.
function detached(pixels) {
    structuredClone(pixels.buffer, {transfer: [pixels.buffer]});
    return pixels;
}

describe('a long call leaves the event loop free and stops when aborted', () => {
    test('timers keep firing during 2**31 - 1 passes, and an abort rejects at once with nothing changed',
         async () => {
             const pixels = recipeBytes(64 * 64 * 4);
             const before = pixels.slice();
             let ticks = 0;
             const ticking = setInterval(() => ++ticks, 5);
             const controller = new AbortController();
             let abortedAt = 0;
             setTimeout(() => {
                 abortedAt = performance.now();
                 controller.abort();
             }, 300);
             try {
                 await assert.rejects(scatter(pixels, 64, 64, {passes: 2 ** 31 - 1, signal: controller.signal}),
                                      {name: 'AbortError'});
             } finally {
                 clearInterval(ticking);
             }
             assert.ok(performance.now() - abortedAt < 100, `${performance.now() - abortedAt} ms after the abort`);
             assert.ok(ticks >= 20, `${ticks} timer ticks in 300 ms`);
             assert.deepEqual(pixels, before);
         });

    test('a signal aborted before the call rejects with its reason', async () => {
        const reason = new Error('not wanted');
        await assert.rejects(scatter(recipeBytes(4 * 4 * 4), 4, 4, {signal: AbortSignal.abort(reason)}), reason);
    });
});

describe('bad arguments reject, naming the argument first, with nothing changed', () => {
    const good = () => ({pixels: recipeBytes(8 * 6 * 4), width: 8, height: 6, options: {}});
    const cases = [
        ['pixels', TypeError, (call) => ({...call, pixels: Array.from(call.pixels)})],
        ['pixels', TypeError, (call) => ({...call, pixels: new Uint16Array(8 * 6 * 2)})],
        ['pixels', TypeError, (call) => ({...call, pixels: null})],
        ['pixels', RangeError, (call) => ({...call, width: 7})],
        ['pixels', TypeError, (call) => ({...call, pixels: detached(call.pixels)})],
        ['width', RangeError, (call) => ({...call, width: 0})],
        ['height', RangeError, (call) => ({...call, height: 0})],
        ['width', TypeError, (call) => ({...call, width: '8'})],
        ['width', RangeError, (call) => ({...call, width: -1})],
        ['width', RangeError, (call) => ({...call, width: 2.5})],
        ['height', RangeError, (call) => ({...call, height: NaN})],
        ['options', TypeError, (call) => ({...call, options: 16})],
        ['options', TypeError, (call) => ({...call, options: null})],
        ['bytesPerPixel', RangeError, (call) => ({...call, options: {bytesPerPixel: 5}})],
        ['bytesPerPixel', RangeError, (call) => ({...call, options: {bytesPerPixel: 0}})],
        ['spreadWidth', RangeError, (call) => ({...call, options: {spreadWidth: 0}})],
        ['spreadWidth', RangeError, (call) => ({...call, options: {spreadWidth: 33}})],
        ['spreadHeight', TypeError, (call) => ({...call, options: {spreadHeight: 16n}})],
        ['spreadHeight', RangeError, (call) => ({...call, options: {spreadHeight: Infinity}})],
        ['state', RangeError, (call) => ({...call, options: {state: -1}})],
        ['state', RangeError, (call) => ({...call, options: {state: 2 ** 32}})],
        ['passes', RangeError, (call) => ({...call, options: {passes: 0}})],
        ['onProgress', TypeError, (call) => ({...call, options: {onProgress: 'yes'}})],
        ['spread_width', TypeError, (call) => ({...call, options: {spread_width: 4}})],
    ];
    for (const [name, kind, spoil] of cases) {
        test(`${name}: ${kind.name}`, async () => {
            const call = spoil(good());
            const before = call.pixels?.length > 0 ? call.pixels.slice() : call.pixels;
            await assert.rejects(scatter(call.pixels, call.width, call.height, call.options), (error) => {
                assert.ok(error instanceof kind, `${error.constructor.name}: ${error.message}`);
                assert.match(error.message, new RegExp(`^${name}\\b`));
                return true;
            });
            assert.deepEqual(call.pixels, before);
        });
    }

    test('scatterImageData takes only 4-byte pixels', async () => {
        const image = {data: new Uint8ClampedArray(4 * 4 * 4), width: 4, height: 4};
        await assert.rejects(scatterImageData(image, {bytesPerPixel: 3}), RangeError);
        await assert.rejects(scatterImageData(null), TypeError);
    });
});

// vl-dren's arguments for scatterFile's options.
function cliArguments({format, spreadWidth = 16, spreadHeight = 16, seed = 1, passes = 1, sameSeed, quality, strip,
                       keepDamaged}) {
    return ['-W', spreadWidth, '-H', spreadHeight, '-s', seed, '-p', passes, ...(format ? ['-f', format] : []),
            ...(quality ? ['-Q', quality] : []), ...(sameSeed ? ['--same-seed'] : []), ...(strip ? ['--strip'] : []),
            ...(keepDamaged ? ['--allow-damaged'] : [])];
}

describe("scatterFile gives vl-dren's file, byte for byte but JPEG XL's", () => {
    // The input, the options, and the passes over the picture the final state is after.
    const cases = [
        ['camera.jpg', {spreadWidth: 5, spreadHeight: 9, seed: 7}, 1],
        ['camera.jpg', {strip: true, quality: 80}, 1],
        ['camera.jpg', {format: 'png', passes: 2}, 2],
        ['p3.png', {seed: 0, passes: 3, spreadWidth: 32, spreadHeight: 2}, 3],
        ['animated.gif', {spreadWidth: 3, spreadHeight: 3}, 3],
        ['animated.gif', {sameSeed: true, format: 'webp'}, 1],
        ['lossless.webp', {spreadWidth: 1, spreadHeight: 24, seed: 4294967295}, 1],
        ['grey16.png', {format: 'jpg'}, 1],
        ['p3.png', {format: 'jxl', spreadWidth: 7}, 1],
        ['cut.jpg', {keepDamaged: true}, 1],
    ];
    for (const [name, options, passes] of cases) {
        test(`${name} ${JSON.stringify(options)}`, async () => {
            const output = path.join(directory, `expected-${name}.${options.format ?? path.extname(name).slice(1)}`);
            const warnings = cliWarnings(...cliArguments(options), picture(name), output);
            const result = await scatterFile(fs.readFileSync(picture(name)), options);
            assert.ok(result.bytes instanceof Uint8Array);
            const written = path.join(directory, `written-${path.basename(output)}`);
            fs.writeFileSync(written, result.bytes);
            assertVlDrenFile(directory, written, output, name);
            // The state the same passes over a picture of that size leave (the pixels do not matter).
            const {width, height} = readSize(directory, picture(name));
            let state = options.seed ?? 1;
            for (let pass = 0; pass < passes; ++pass) {
                state = scatterNatively(directory, new Uint8Array(width * height * 3), width, height, 3,
                                        options.spreadWidth ?? 16, options.spreadHeight ?? 16, state).state;
            }
            assert.equal(result.state, state);
            assert.deepEqual(result.warnings, warnings);
        });
    }
});

describe('scatterFile refuses what vl-dren refuses, and bad arguments in its own words', () => {
    const files = {
        'a text file': Buffer.from('a text file given a picture\'s name\n'),
        'an empty file': Buffer.alloc(0),
        'a PNG cut short': fs.readFileSync(picture('p3.png')).subarray(0, 3000),
    };
    for (const [what, bytes] of Object.entries(files)) {
        test(`${what}: a PictureError with vl-dren's reason`, async () => {
            const file = path.join(directory, 'refused.png');
            fs.writeFileSync(file, bytes);
            const reason = cliReason(file, path.join(directory, 'refused-out.png'));
            assert.match(reason, /^the input bytes: /);
            await assert.rejects(scatterFile(bytes), (error) => {
                assert.ok(error instanceof PictureError, `${error.name}: ${error.message}`);
                assert.deepEqual([error.name, error.message, error.reason], ['PictureError', reason, reason]);
                return true;
            });
        });
    }

    test("an animation into a format of one picture, a format not written: PictureErrors, vl-dren's lines",
         async () => {
             const gif = picture('animated.gif');
             const rows = [
                 [{format: 'png'}, cliReason(gif, path.join(directory, 'one.png'))],
                 // vl-dren's line for its option, with the option named as scatterFile names it.
                 [{format: 'txt'}, cliReason('-f', 'txt', gif, path.join(directory, 'no.txt'))
                     .replace(/^--/, '').replace(/ \(see vl-dren --help\)$/, '')],
             ];
             for (const [options, reason] of rows) {
                 await assert.rejects(scatterFile(fs.readFileSync(gif), options),
                                      (error) => error instanceof PictureError && error.message === reason);
             }
         });

    const bytes = new Uint8Array(8);
    // The argument named first, the error, and the call.
    const cases = [
        ['bytes', TypeError, () => scatterFile('picture.png')],
        ['bytes', TypeError, () => scatterFile(null)],
        ['bytes', TypeError, () => scatterFile([137, 80, 78, 71])],
        ['options', TypeError, () => scatterFile(bytes, null)],
        ['state', TypeError, () => scatterFile(bytes, {state: 1})],
        ['format', TypeError, () => scatterFile(bytes, {format: 7})],
        ['spreadWidth', RangeError, () => scatterFile(bytes, {spreadWidth: 33})],
        ['spreadHeight', RangeError, () => scatterFile(bytes, {spreadHeight: 0})],
        ['seed', RangeError, () => scatterFile(bytes, {seed: 2 ** 32})],
        ['seed', TypeError, () => scatterFile(bytes, {seed: '1'})],
        ['passes', RangeError, () => scatterFile(bytes, {passes: mostPasses + 1})],
        ['passes', RangeError, () => scatterFile(bytes, {passes: 0})],
        ['quality', RangeError, () => scatterFile(bytes, {quality: 0})],
        ['quality', RangeError, () => scatterFile(bytes, {quality: 101})],
        ['sameSeed', TypeError, () => scatterFile(bytes, {sameSeed: 'yes'})],
        ['strip', TypeError, () => scatterFile(bytes, {strip: 1})],
        ['signal', TypeError, () => scatterFile(bytes, {signal: {aborted: true}})],
    ];
    for (const [name, kind, call] of cases) {
        test(`${name}: ${kind.name}`, async () => {
            await assert.rejects(call(), (error) => {
                assert.ok(error instanceof kind, `${error.constructor.name}: ${error.message}`);
                assert.match(error.message, new RegExp(`^${name}\\b`));
                return true;
            });
        });
    }

    test("passes' range is vl-dren's", async () => {
        await assert.rejects(scatterFile(bytes, {passes: mostPasses + 1}), {message: new RegExp(`to ${mostPasses},`)});
    });
});

describe('scatterFile runs in a worker and stops when aborted', () => {
    const slow = () => {
        const rgb = recipeBytes(1200 * 1000 * 3, 9);
        return fs.readFileSync(writePng(directory, 'slow', rgb, 1200, 1000));
    };

    test('timers keep firing while it runs, an abort rejects at once, and the next call still works', async () => {
        const bytes = slow();
        let ticks = 0;
        const ticking = setInterval(() => ++ticks, 5);
        const controller = new AbortController();
        let abortedAt = 0;
        setTimeout(() => {
            abortedAt = performance.now();
            controller.abort();
        }, 300);
        try {
            await assert.rejects(scatterFile(bytes, {passes: mostPasses, signal: controller.signal}),
                                 {name: 'AbortError'});
        } finally {
            clearInterval(ticking);
        }
        assert.ok(performance.now() - abortedAt < 100, `${performance.now() - abortedAt} ms after the abort`);
        assert.ok(ticks >= 20, `${ticks} timer ticks in 300 ms`);
        const expected = path.join(directory, 'after-abort.png');
        runCli('-W', 2, '-H', 2, picture('p3.png'), expected);
        const result = await scatterFile(fs.readFileSync(picture('p3.png')), {spreadWidth: 2, spreadHeight: 2});
        assert.ok(Buffer.from(result.bytes).equals(fs.readFileSync(expected)));
    });

    test('a signal aborted before the call rejects with its reason', async () => {
        const reason = new Error('not wanted');
        await assert.rejects(scatterFile(slow(), {signal: AbortSignal.abort(reason)}), reason);
    });

    test("the caller's bytes are left as they were, usable", async () => {
        const bytes = fs.readFileSync(picture('p3.png'));
        const before = Buffer.from(bytes);
        await scatterFile(bytes);
        await scatterFile(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
        assert.ok(bytes.equals(before));
    });
});

// A program against the installed package's declarations, with the calls
// they must refuse marked as expected errors.
const typedUse = `
import {defaultSpread, largestSpread, PictureError, pixelSizes, ready, scatter, scatterFile, scatterImageData,
        smallestSpread} from 'vl-dren';
import type {ScatteredFile, ScatterFileOptions, ScatterOptions} from 'vl-dren';

const pixels = new Uint8ClampedArray(4 * 4 * 3);
const options: ScatterOptions = {bytesPerPixel: 3, spreadWidth: smallestSpread, spreadHeight: largestSpread,
                                 state: 1, passes: 2, onProgress: (percent: number) => void percent,
                                 signal: new AbortController().signal};
const finalState: Promise<number> = scatter(pixels, 4, 4, options);
const sizes: Promise<number[]> = pixelSizes();
const loaded: Promise<void> = ready();
const image = {data: new Uint8ClampedArray(16), width: 2, height: 2};
const imageState: Promise<number> = scatterImageData(image, {spreadWidth: defaultSpread});
const fileOptions: ScatterFileOptions = {format: 'webp', spreadWidth: 3, spreadHeight: 5, seed: 9, passes: 2,
                                         sameSeed: true, quality: 80, strip: true, signal: null};
const scattered: Promise<ScatteredFile> = scatterFile(new Uint8Array(8), fileOptions).then((file) => {
    const bytes: Uint8Array = file.bytes;
    const state: number = file.state + bytes.length;
    const lines: string[] = [file.format, ...file.warnings, String(state)];
    return {...file, warnings: lines};
}, (error: unknown) => {
    const reason: string = error instanceof PictureError ? error.reason : String(error);
    throw new Error(reason);
});
const fromBuffer: Promise<ScatteredFile> = scatterFile(new ArrayBuffer(8));
// @ts-expect-error: a string holds no pixels
scatter('pixels', 4, 4);
// @ts-expect-error: the starting state of a file is its seed
scatterFile(new Uint8Array(8), {state: 1});
// @ts-expect-error: strip is true or false
scatterFile(new Uint8Array(8), {strip: 'yes'});
// @ts-expect-error: no such option
scatter(pixels, 4, 4, {spread: 3});
// @ts-expect-error: a signal is an AbortSignal
scatter(pixels, 4, 4, {signal: true});
// @ts-expect-error: an ImageData's pixels are 4 bytes
scatterImageData(image, {bytesPerPixel: 3});
export {finalState, sizes, loaded, imageState, scattered, fromBuffer};
`;

test('npm pack gives a tarball that installs, runs and type-checks', () => {
    const packed = path.join(directory, 'packed');
    const project = path.join(directory, 'project');
    fs.mkdirSync(packed);
    fs.mkdirSync(project);
    const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund', '--offline'],
                                            {cwd, stdio: ['ignore', 'pipe', 'pipe']}).toString();
    const name = npm(['pack', '--pack-destination', packed], packageDir).trim().split('\n').at(-1);
    fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({name: 'user', private: true, type: 'module'}));
    npm(['install', path.join(packed, name)], project);
    const installed = path.join(project, 'node_modules', 'vl-dren');
    const manifest = JSON.parse(fs.readFileSync(path.join(installed, 'package.json')));
    assert.equal(manifest.license, 'MIT');
    // A repository's address, when it gives one, is one.
    assert.doesNotThrow(() => manifest.repository.url === undefined || new URL(manifest.repository.url));
    assert.match(fs.readFileSync(path.join(installed, 'LICENSE'), 'utf8'), /^MIT License\n\nCopyright/);
    // The module carries code of other projects: each with its licence.
    const notices = fs.readFileSync(path.join(installed, 'THIRD-PARTY-NOTICES'), 'utf8');
    for (const source of ['libjpeg-turbo', 'libpng1.6', 'libwebp', 'giflib', 'tiff', 'jpeg-xl', 'zlib', 'wasi-libc']) {
        assert.match(notices, new RegExp(`^======== ${source}[ -]`, 'm'), `the notices name ${source}`);
    }
    fs.writeFileSync(path.join(project, 'use.js'), `
        import {createRequire} from 'node:module';
        import fs from 'node:fs';
        import {scatter, scatterFile} from 'vl-dren';
        const pixels = new Uint8Array(1000 * 1000 * 4);
        console.log(await scatter(pixels, 1000, 1000));
        const file = await scatterFile(fs.readFileSync(process.argv[2]), {spreadWidth: 2, spreadHeight: 2});
        fs.writeFileSync(process.argv[3], file.bytes);
        console.log(createRequire(import.meta.url)('vl-dren/package.json').version);
    `);
    const expected = path.join(directory, 'installed-expected.png');
    const written = path.join(directory, 'installed.png');
    runCli('-W', 2, '-H', 2, picture('p3.png'), expected);
    const printed = execFileSync(process.execPath, ['use.js', picture('p3.png'), written], {cwd: project}).toString();
    assert.deepEqual(printed.trim().split('\n'), ['95761025', manifest.version]);
    assert.ok(fs.readFileSync(written).equals(fs.readFileSync(expected)));

    fs.writeFileSync(path.join(project, 'use.ts'), typedUse);
    fs.writeFileSync(path.join(project, 'tsconfig.json'), JSON.stringify({
        compilerOptions: {strict: true, noEmit: true, module: 'nodenext', moduleResolution: 'nodenext',
                          target: 'es2022', lib: ['es2022', 'dom'], types: []},
        files: ['use.ts'],
    }));
    const tsc = fileURLToPath(new URL('./node_modules/typescript/bin/tsc', import.meta.url));
    execFileSync(process.execPath, [tsc, '-p', project], {cwd: project, stdio: ['ignore', 'pipe', 'pipe']});
});
