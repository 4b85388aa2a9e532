// What the web tests share: the build tree's paths, pictures from a fixed
// recipe, and the native library's and vl-dren's results to compare with.
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

function required(name) {
    const value = process.env[name];
    if (!value) {
        throw new Error(`${name} is not set: run the web tests through ctest`);
    }
    return value;
}

export const packageDir = required('VL_DREN_PACKAGE');
export const pageDir = required('VL_DREN_PAGE');
export const nativeScatter = required('VL_DREN_NATIVE_SCATTER');
export const cli = required('VL_DREN_CLI');
export const samplePicture = fileURLToPath(new URL('../../samples/sample.bmp', import.meta.url));

// A fresh scratch folder for one suite.
export function scratch() {
    const directory = required('VL_DREN_SCRATCH');
    fs.rmSync(directory, {recursive: true, force: true});
    fs.mkdirSync(directory, {recursive: true});
    return directory;
}

// Bytes whose neighbours differ, from a small multiplicative hash, so that any
// pixel put in the wrong place shows.
export function recipeBytes(length, salt = 0) {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; ++i) {
        bytes[i] = Math.imul(i + salt, 2654435761) >>> 13;
    }
    return bytes;
}

// The native library's pass over the same packed pixels: {pixels, state}.
export function scatterNatively(directory, pixels, width, height, bytesPerPixel, spreadWidth, spreadHeight, state) {
    const input = path.join(directory, 'native-in.raw');
    const output = path.join(directory, 'native-out.raw');
    fs.writeFileSync(input, pixels);
    const printed = execFileSync(nativeScatter, [input, output, width, height, bytesPerPixel, spreadWidth, spreadHeight,
                                                 state].map(String));
    return {pixels: new Uint8Array(fs.readFileSync(output)), state: Number(printed.toString().trim())};
}

// A 24-bit bottom-up BMP of top-down RGB pixels.
export function bmpOf(rgb, width, height) {
    const stride = Math.ceil((3 * width) / 4) * 4;
    const file = Buffer.alloc(54 + stride * height);
    file.write('BM', 0, 'latin1');
    file.writeUInt32LE(file.length, 2);
    file.writeUInt32LE(54, 10);
    file.writeUInt32LE(40, 14);
    file.writeInt32LE(width, 18);
    file.writeInt32LE(height, 22);
    file.writeUInt16LE(1, 26);
    file.writeUInt16LE(24, 28);
    file.writeUInt32LE(stride * height, 34);
    for (let y = 0; y < height; ++y) {
        const row = 54 + (height - 1 - y) * stride;
        for (let x = 0; x < width; ++x) {
            const from = 3 * (y * width + x);
            file[row + 3 * x] = rgb[from + 2];
            file[row + 3 * x + 1] = rgb[from + 1];
            file[row + 3 * x + 2] = rgb[from];
        }
    }
    return file;
}

// The top-down RGB pixels of a 24-bit BMP as vl-dren writes it.
export function rgbOfBmp(file) {
    const width = file.readInt32LE(18);
    const storedHeight = file.readInt32LE(22);
    if (file.readUInt16LE(28) !== 24) {
        throw new Error(`expected a 24-bit BMP, got ${file.readUInt16LE(28)} bits`);
    }
    const height = Math.abs(storedHeight);
    const stride = Math.ceil((3 * width) / 4) * 4;
    const offset = file.readUInt32LE(10);
    const rgb = new Uint8Array(3 * width * height);
    for (let y = 0; y < height; ++y) {
        const row = offset + (storedHeight > 0 ? height - 1 - y : y) * stride;
        for (let x = 0; x < width; ++x) {
            rgb[3 * (y * width + x)] = file[row + 3 * x + 2];
            rgb[3 * (y * width + x) + 1] = file[row + 3 * x + 1];
            rgb[3 * (y * width + x) + 2] = file[row + 3 * x];
        }
    }
    return {rgb, width, height};
}

// Runs vl-dren with the given arguments.
export function runCli(...args) {
    return execFileSync(cli, ['-q', ...args.map(String)], {stdio: ['ignore', 'pipe', 'pipe']});
}

// A PNG of the given RGB picture, made by vl-dren with a 1 x 1 window, which
// moves no pixel: the encoder the tests trust, not one of their own.
export function writePng(directory, name, rgb, width, height) {
    const bmp = path.join(directory, `${name}.bmp`);
    const png = path.join(directory, `${name}.png`);
    fs.writeFileSync(bmp, bmpOf(rgb, width, height));
    runCli('-W', 1, '-H', 1, bmp, png);
    return png;
}

// The RGB pixels of any picture vl-dren reads, again through a 1 x 1 window.
export function readRgb(directory, picture) {
    const bmp = path.join(directory, `${path.basename(picture)}.read.bmp`);
    runCli('-W', 1, '-H', 1, '-f', 'bmp', picture, bmp);
    return rgbOfBmp(fs.readFileSync(bmp));
}

// Checks that a file the module wrote is vl-dren's. libjxl's encoder makes
// other choices on other instruction sets (the module has none of the
// native build's vector paths), so a JPEG XL is held to the same picture
// instead of the same bytes: within half a level on average (a lossless one
// comes out exact), which pixels moved elsewhere far exceed.
export function assertVlDrenFile(directory, written, expected, where) {
    if (!expected.endsWith('.jxl')) {
        assert.ok(fs.readFileSync(written).equals(fs.readFileSync(expected)), `${where}: not vl-dren's bytes`);
        return;
    }
    const [ours, theirs] = [readRgb(directory, written), readRgb(directory, expected)];
    assert.deepEqual([ours.width, ours.height], [theirs.width, theirs.height], where);
    let difference = 0;
    for (let i = 0; i < ours.rgb.length; ++i) {
        difference += Math.abs(ours.rgb[i] - theirs.rgb[i]);
    }
    assert.ok(difference <= 0.5 * ours.rgb.length,
              `${where}: ${difference / ours.rgb.length} levels from vl-dren's picture on average`);
}

// The range vl-dren's --help gives an option, as [minimum, maximum].
export function cliRange(option) {
    const help = runCli('--help').toString().replace(/\s+/g, ' ');
    const [, minimum, maximum] = help.match(new RegExp(`--${option} N .*? (\\d+) to (\\d+)`));
    return [Number(minimum), Number(maximum)];
}

// What vl-dren says on standard error running with `args` (its last two the
// input and output), in scatterFile's words: each line without "vl-dren: ",
// the files named as the module names them.
function cliLines(args, stderr) {
    const [input, output] = args.slice(-2).map(String);
    return stderr.split('\n').filter(Boolean).map((line) => line.replace(/^vl-dren: /, '')
        .replaceAll(input, 'the input bytes').replaceAll(output, 'the output bytes'));
}

// The warnings of a run that succeeds.
export function cliWarnings(...args) {
    const run = spawnSync(cli, ['-q', ...args.map(String)], {encoding: 'utf8'});
    if (run.status !== 0) {
        throw new Error(`vl-dren ${args.join(' ')}: ${run.stderr}`);
    }
    return cliLines(args, run.stderr);
}

// The one line of a run that fails.
export function cliReason(...args) {
    const run = spawnSync(cli, ['-q', ...args.map(String)], {encoding: 'utf8'});
    if (run.status === 0) {
        throw new Error(`vl-dren ${args.join(' ')} did not fail`);
    }
    return cliLines(args, run.stderr).join('\n');
}

// The pictures make_pictures.py makes, by name: camera.jpg, p3.png, animated.gif,
// lossless.webp, grey16.png, and with `large` camera-12mp.jpg.
export function makePictures(directory, {large = false} = {}) {
    const maker = fileURLToPath(new URL('./make_pictures.py', import.meta.url));
    execFileSync('/usr/bin/python3', [maker, directory, ...(large ? ['--large'] : [])]);
    return (name) => path.join(directory, name);
}

// The width and height of any picture vl-dren reads, as it reads it (orientation
// applied); of a GIF, its canvas, which every frame is composed onto.
export function readSize(directory, picture) {
    const gif = fs.readFileSync(picture);
    if (gif.subarray(0, 3).toString('latin1') === 'GIF') {
        return {width: gif.readUInt16LE(6), height: gif.readUInt16LE(8)};
    }
    const bmp = path.join(directory, `${path.basename(picture)}.size.bmp`);
    runCli('-W', 1, '-H', 1, '-f', 'bmp', '--allow-damaged', picture, bmp);
    const file = fs.readFileSync(bmp);
    return {width: file.readInt32LE(18), height: Math.abs(file.readInt32LE(22))};
}
