// The page in headless Chromium, served on 127.0.0.1: a chosen PNG comes out
// on the canvas and in the download exactly as vl-dren scatters it, the
// state shown is the native library's, and a screenshot is taken for the docs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {after, before, test} from 'node:test';

import puppeteer from 'puppeteer-core';

import {pageDir, readRgb, recipeBytes, runCli, samplePicture, scatterNatively, scratch, writePng} from './support.js';

const directory = scratch();
const downloads = path.join(directory, 'downloads');
const contentTypes = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.wasm': 'application/wasm',
};

// A plain static server over the page's folder, as a user's would be.
function serve(root) {
    const server = http.createServer((request, response) => {
        const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
        const file = path.join(root, name.endsWith('/') ? `${name}index.html` : name);
        if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, {'Content-Type': contentTypes[path.extname(file)] ?? 'application/octet-stream'});
        fs.createReadStream(file).pipe(response);
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function chromiumOnPath() {
    for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
        for (const name of ['chromium', 'chromium-browser']) {
            const candidate = path.join(folder, name);
            if (fs.existsSync(candidate)) {
                return candidate;
            }
        }
    }
    throw new Error('no chromium on PATH: run scripts/setup.sh test');
}

let server;
let browser;
let page;

before(async () => {
    server = await serve(path.resolve(pageDir));
    // Chromium refuses to start as root inside its sandbox; users are not root.
    const sandbox = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
    browser = await puppeteer.launch({
        executablePath: chromiumOnPath(),
        headless: true,
        userDataDir: path.join(directory, 'profile'),
        args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync', ...sandbox],
        downloadBehavior: {policy: 'allow', downloadPath: downloads},
    });
    page = await browser.newPage();
    await page.setViewport({width: 1100, height: 540});
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    assert.deepEqual(errors, []);
});

after(async () => {
    await browser?.close();
    server?.close();
});

let chosen = null;

async function choose(file) {
    chosen = path.basename(file);
    const input = await page.$('#picture');
    await input.uploadFile(file);
}

// Sets the controls as a user would, then waits until the canvas shows them.
async function settle(settings) {
    await page.evaluate(({spreadWidth, spreadHeight, state}) => {
        const set = (id, value, event) => {
            const input = document.getElementById(id);
            if (input.value !== String(value)) {
                input.value = String(value);
                input.dispatchEvent(new Event(event, {bubbles: true}));
            }
        };
        set('width', spreadWidth, 'input');
        set('height', spreadHeight, 'input');
        set('seed', state, 'change');
    }, settings);
    await waitForShown(settings);
}

async function waitForShown(settings) {
    await page.waitForFunction((wanted, picture) => {
        const {dataset} = document.getElementById('result');
        return dataset.picture === picture && dataset.settings === JSON.stringify(wanted);
    }, {timeout: 120000}, settings, chosen);
}

async function canvasRgb() {
    const {base64, width, height} = await page.evaluate(() => {
        const canvas = document.getElementById('result');
        const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let text = '';
        for (let i = 0; i < rgba.length; i += 4) {
            if (rgba[i + 3] !== 255) {
                throw new Error(`pixel ${i / 4} is not opaque`);
            }
            text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
        }
        return {base64: btoa(text), width: canvas.width, height: canvas.height};
    });
    return {rgb: new Uint8Array(Buffer.from(base64, 'base64')), width, height};
}

async function downloaded(name) {
    const file = path.join(downloads, name);
    fs.rmSync(file, {force: true});
    await page.waitForSelector('#download:not(.disabled)');
    await page.click('#download');
    for (let waited = 0; !fs.existsSync(file); waited += 50) {
        assert.ok(waited < 30000, `no ${name} in the downloads`);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return file;
}

test('a chosen PNG is scattered as vl-dren scatters it, shown, stated and downloaded', async () => {
    // The built-in sample: edges, thin lines and gradients show the scatter in the screenshot.
    const {rgb: original, width, height} = readRgb(directory, samplePicture);
    const png = writePng(directory, 'choice', original, width, height);
    await choose(png);
    await waitForShown({spreadWidth: 16, spreadHeight: 16, state: 1, passes: 1});

    const settings = {spreadWidth: 5, spreadHeight: 9, state: 7, passes: 1};
    await settle(settings);
    const scattered = path.join(directory, 'scattered.bmp');
    runCli('-W', 5, '-H', 9, '-s', 7, png, scattered);
    const expected = readRgb(directory, scattered);
    const shown = await canvasRgb();
    assert.deepEqual([shown.width, shown.height], [width, height]);
    assert.deepEqual(shown.rgb, expected.rgb);
    const native = scatterNatively(directory, original, width, height, 3, 5, 9, 7);
    assert.equal(await page.$eval('#state', (state) => state.textContent), String(native.state));

    const file = await downloaded('choice-scattered.png');
    assert.deepEqual(readRgb(directory, file).rgb, expected.rgb);
    await page.screenshot({path: path.join(directory, 'page.png')});

    // One more pass from the state shown: what a second pass from it gives.
    await page.click('#continue');
    await waitForShown({...settings, passes: 2});
    const again = scatterNatively(directory, native.pixels, width, height, 3, 5, 9, native.state);
    assert.deepEqual((await canvasRgb()).rgb, again.pixels);
    assert.equal(await page.$eval('#state', (state) => state.textContent), String(again.state));
});

test('a JPEG may be saved as JPEG too', async () => {
    const jpeg = path.join(directory, 'photo.jpg');
    runCli('-W', 1, '-H', 1, path.join(directory, 'choice.png'), jpeg);
    await choose(jpeg);
    await waitForShown({spreadWidth: 5, spreadHeight: 9, state: 7, passes: 1});
    const formats = await page.$$eval('#format option', (options) => options.map((option) => option.value));
    assert.deepEqual(formats, ['image/png', 'image/jpeg']);
    const file = await downloaded('photo-scattered.jpg');
    assert.deepEqual([...fs.readFileSync(file).subarray(0, 3)], [0xff, 0xd8, 0xff]);
});

test("the package scatters a browser's own ImageData as the library does", async () => {
    const [width, height] = [45, 33];
    const rgba = recipeBytes(width * height * 4, 3);
    const expected = scatterNatively(directory, rgba, width, height, 4, 12, 7, 99);
    const {base64, state} = await page.evaluate(async (bytes, width, height) => {
        const {scatterImageData} = await import('./vl-dren/index.js');
        const image = new ImageData(new Uint8ClampedArray(bytes), width, height);
        const state = await scatterImageData(image, {spreadWidth: 12, spreadHeight: 7, state: 99});
        return {base64: btoa(String.fromCharCode(...image.data)), state};
    }, Array.from(rgba), width, height);
    assert.equal(state, expected.state);
    assert.deepEqual(new Uint8Array(Buffer.from(base64, 'base64')), expected.pixels);
});

test('a 12-megapixel picture appears scattered (timing reported)', async () => {
    const big = {width: 4000, height: 3000};
    const png = writePng(directory, 'big', recipeBytes(big.width * big.height * 3, 5), big.width, big.height);
    await choose(png);
    await waitForShown({spreadWidth: 5, spreadHeight: 9, state: 7, passes: 1});
    const timing = await page.$eval('#result', (canvas) => ({...canvas.dataset}));
    console.log(`12-megapixel PNG: shown scattered ${timing.shownMs} ms after it was chosen ` +
                `(decoded in ${timing.decodeMs} ms, the pass ${timing.scatterMs} ms)`);
});
