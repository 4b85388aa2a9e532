// The page in headless Chromium, served on 127.0.0.1: a chosen PNG is shown
// exactly as vl-dren scatters it, the state shown is the native library's,
// and the screenshot in docs/web.md is taken of it; the download of each kind
// of file is vl-dren's file byte for byte; how the page lays out a large
// picture, takes a bad file and typed settings, and what it says opened from
// a file: address.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {fileURLToPath, pathToFileURL} from 'node:url';

import puppeteer from 'puppeteer-core';

import {assertVlDrenFile, cliRange, cliReason, makePictures, pageDir, readRgb, recipeBytes, runCli, samplePicture, scatterNatively,
        scratch, writePng} from './support.js';

const directory = scratch();
const picture = makePictures(directory, {large: true});
const docsScreenshot = fileURLToPath(new URL('../../docs/web-page.png', import.meta.url));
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
    await page.evaluate(({spreadWidth, spreadHeight, state, sameSeed = false, format = null, strip = false}) => {
        const set = (id, value, event) => {
            const input = document.getElementById(id);
            if (input.value !== String(value)) {
                input.value = String(value);
                input.dispatchEvent(new Event(event, {bubbles: true}));
            }
        };
        const check = (id, value) => {
            const input = document.getElementById(id);
            if (input.checked !== value) {
                input.checked = value;
                input.dispatchEvent(new Event('change', {bubbles: true}));
            }
        };
        set('width', spreadWidth, 'input');
        set('height', spreadHeight, 'input');
        set('seed', state, 'change');
        set('format', format ?? '', 'change');
        check('same-seed', sameSeed);
        check('strip', strip);
    }, settings);
    await waitForShown(settings);
}

// Types into a setting as a user would, and leaves it, which commits it.
async function typeInto(id, text) {
    await page.focus(`#${id}`);
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyA');
    await page.keyboard.up('Control');
    await page.keyboard.type(text);
    await page.keyboard.press('Tab');
}

// The file's controls as the page starts, filled into the settings a test names.
const fileDefaults = {sameSeed: false, format: null, strip: false};

async function waitForShown(settings) {
    await page.waitForFunction((wanted, picture) => {
        const {dataset} = document.getElementById('result');
        return dataset.picture === picture && dataset.settings !== undefined &&
               Object.entries(wanted).every(([name, value]) => JSON.parse(dataset.settings)[name] === value);
    }, {timeout: 120000}, {...fileDefaults, ...settings}, chosen);
}

// The pixels of the picture shown, drawn as the browser shows them.
async function shownRgb() {
    const {base64, width, height} = await page.evaluate(() => {
        const image = document.getElementById('result');
        const canvas = new OffscreenCanvas(image.naturalWidth, image.naturalHeight);
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        const rgba = context.getImageData(0, 0, canvas.width, canvas.height).data;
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
    const shown = await shownRgb();
    assert.deepEqual([shown.width, shown.height], [width, height]);
    assert.deepEqual(shown.rgb, expected.rgb);
    const native = scatterNatively(directory, original, width, height, 3, 5, 9, 7);
    assert.equal(await page.$eval('#state', (state) => state.textContent), String(native.state));

    const file = await downloaded('choice-scattered.png');
    assert.deepEqual(readRgb(directory, file).rgb, expected.rgb);
    // Made here so that the picture in the docs is the page as it is.
    await page.screenshot({path: docsScreenshot});

    // One more pass from the state shown: what a second pass from it gives.
    await page.click('#continue');
    await waitForShown({...settings, passes: 2});
    const again = scatterNatively(directory, native.pixels, width, height, 3, 5, 9, native.state);
    assert.deepEqual((await shownRgb()).rgb, again.pixels);
    assert.equal(await page.$eval('#state', (state) => state.textContent), String(again.state));
});

test("the download is vl-dren's file, byte for byte but JPEG XL's, whatever the browser can show", async () => {
    const pnm = path.join(directory, 'camera.pnm');
    runCli('-W', 1, '-H', 1, picture('camera.jpg'), pnm);
    const settings = {spreadWidth: 5, spreadHeight: 9, state: 7, passes: 1};
    // The file chosen, the file's controls, the file saved, and the format Chromium does not show, previewed
    // as PNG.
    const rows = [
        [picture('camera.jpg'), {}, 'camera-scattered.jpg', null],
        [picture('camera.jpg'), {strip: true}, 'camera-scattered.jpg', null],
        [picture('camera.jpg'), {format: 'WebP'}, 'camera-scattered.webp', null],
        [picture('camera.jpg'), {format: 'JPEG XL'}, 'camera-scattered.jxl', null],
        [picture('camera.jpg'), {format: 'TIFF'}, 'camera-scattered.tif', 'TIFF'],
        [picture('p3.png'), {}, 'p3-scattered.png', null],
        [picture('animated.gif'), {}, 'animated-scattered.gif', null],
        [picture('animated.gif'), {sameSeed: true}, 'animated-scattered.gif', null],
        [picture('lossless.webp'), {}, 'lossless-scattered.webp', null],
        [pnm, {}, 'camera-scattered.pnm', 'PNM'],
    ];
    try {
        for (const [file, controls, saved, unshown] of rows) {
            const where = `${path.basename(file)} ${JSON.stringify(controls)}`;
            await choose(file);
            await settle({...settings, ...fileDefaults, ...controls});
            const expected = path.join(directory, `expected-${saved}`);
            runCli('-W', 5, '-H', 9, '-s', 7, ...(controls.format ? ['-f', controls.format] : []),
                   ...(controls.strip ? ['--strip'] : []), ...(controls.sameSeed ? ['--same-seed'] : []), file,
                   expected);
            assertVlDrenFile(directory, await downloaded(saved), expected, where);
            if (unshown) {
                // The preview is the saved file's picture as a PNG, and the page says so.
                assert.deepEqual((await shownRgb()).rgb, readRgb(directory, expected).rgb, where);
                assert.match(await page.$eval('#message', (message) => message.textContent),
                             new RegExp(`cannot show ${unshown}:`), where);
            }
        }
    } finally {
        await settle({...settings, ...fileDefaults});
    }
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

test('a large picture is fitted to the window or scrolls at 100 % in a frame, the divider in view', async () => {
    const [width, height] = [6000, 4000];
    const rgb = new Uint8Array(3 * width * height);
    for (let i = 0; i < rgb.length; ++i) {
        rgb[i] = (i % 3) * 80 + Math.floor(i / (3 * width * 16));
    }
    await choose(writePng(directory, 'wide', rgb, width, height));
    await waitForShown({spreadWidth: 5, spreadHeight: 9, state: 7, passes: 1});
    for (const {view, actual} of [{view: 'fitted', actual: false}, {view: 'at 100 %', actual: true}]) {
        if (actual) {
            await page.click('#actual-size');
        }
        const layout = await page.evaluate(() => {
            const box = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
            return {pageWidth: document.documentElement.scrollWidth, window: [innerWidth, innerHeight],
                    result: box('result'), before: box('before'), divider: box('divider')};
        });
        const where = `${view}: ${JSON.stringify(layout)}`;
        const [windowWidth, windowHeight] = layout.window;
        assert.ok(layout.pageWidth <= windowWidth, where);
        assert.ok(layout.divider.top >= 0 && layout.divider.bottom <= windowHeight, where);
        assert.deepEqual(layout.before, layout.result, where);
        if (actual) {
            assert.equal(layout.result.width, width, where);
            // The frame follows the divider to where its line is drawn.
            const line = await page.evaluate(() => {
                const divider = document.getElementById('divider');
                divider.value = '90';
                divider.dispatchEvent(new Event('input'));
                const frame = document.getElementById('frame');
                return {at: 0.9 * document.getElementById('result').offsetWidth, from: frame.scrollLeft,
                        to: frame.scrollLeft + frame.clientWidth};
            });
            assert.ok(line.at >= line.from && line.at <= line.to, JSON.stringify(line));
        } else {
            assert.ok(layout.result.right <= windowWidth && layout.result.bottom <= windowHeight, where);
            assert.ok(Math.abs(layout.result.width / layout.result.height - width / height) < 0.01, where);
        }
    }
    await page.click('#actual-size');
    await page.$eval('#divider', (divider) => {
        divider.value = '50';
        divider.dispatchEvent(new Event('input'));
    });
});

test("a file that is no picture takes the old picture, state and download away, then says vl-dren's reason",
     async () => {
    for (const [name, bytes] of [['notes.png', 'a text file given a picture\'s name\n'], ['empty.jpg', '']]) {
        await choose(path.join(directory, 'choice.png'));
        await waitForShown({spreadWidth: 5, spreadHeight: 9, state: 7, passes: 1});
        await page.waitForSelector('#download:not(.disabled)');
        fs.writeFileSync(path.join(directory, name), bytes);
        // vl-dren's line, the file named as the page names it.
        const line = cliReason(path.join(directory, name), path.join(directory, 'refused.png'));
        const reason = line.replace(/^the input bytes: /, `${name}: `);
        await choose(path.join(directory, name));
        await page.waitForFunction((reason) => document.getElementById('message').textContent === reason, {}, reason);
        const left = await page.evaluate(() => ({
            pictures: ['result', 'before'].map((id) => document.getElementById(id).getAttribute('src')),
            state: document.getElementById('state').textContent,
            download: document.getElementById('download').hasAttribute('href'),
            continueOffered: !document.getElementById('continue').disabled,
        }));
        assert.deepEqual(left, {pictures: [null, null], state: 'none yet', download: false, continueOffered: false},
                         name);
    }
});

test('Seed and Passes show the ranges vl-dren takes and refuse anything else, naming the range', async () => {
    const choice = path.join(directory, 'choice.png');
    await choose(choice);
    let shown = {spreadWidth: 5, spreadHeight: 9, state: 7, passes: 1, ...fileDefaults};
    await waitForShown(shown);
    const ranges = {seed: cliRange('seed'), passes: cliRange('passes')};
    for (const [id, [minimum, maximum]] of Object.entries(ranges)) {
        const label = await page.$eval(`#${id}`, (input) => input.closest('label').textContent);
        assert.ok(label.includes(`${minimum} to ${maximum}`), `${id}: ${label}`);
    }
    const idle = () => page.waitForFunction(() => !document.getElementById('progress').classList.contains('running'));
    // The setting, what is typed, and whether it is run.
    const rows = [
        ['seed', 'abc', false],
        ['seed', '-1', false],
        ['seed', '4294967296', false],
        ['passes', '0', false],
        ['passes', '1001', false],
        ['seed', '4294967295', true],
        ['passes', '1000', true],
    ];
    for (const [id, typed, runs] of rows) {
        const key = id === 'seed' ? 'state' : 'passes';
        await idle();
        await typeInto(id, typed);
        if (runs) {
            shown = {...shown, [key]: Number(typed)};
            await waitForShown(shown);
            const expected = path.join(directory, 'typed.bmp');
            runCli('-W', 5, '-H', 9, '-s', shown.state, '-p', shown.passes, choice, expected);
            assert.deepEqual((await shownRgb()).rgb, readRgb(directory, expected).rgb, typed);
            continue;
        }
        const after = await page.evaluate(() => ({
            message: document.getElementById('message').textContent,
            running: document.getElementById('progress').classList.contains('running'),
            settings: document.getElementById('result').dataset.settings,
        }));
        const [minimum, maximum] = ranges[id];
        assert.ok(after.message.includes(`${minimum} to ${maximum}`), `${typed}: ${after.message}`);
        assert.deepEqual([after.running, after.settings], [false, JSON.stringify(shown)], typed);
        await typeInto(id, String(shown[key]));
    }
    await idle();
    await typeInto('seed', '7');
    await waitForShown({...shown, state: 7});
});

test('opened from a file: address, the page says how to serve it', async () => {
    const local = await browser.newPage();
    await local.goto(pathToFileURL(path.join(path.resolve(pageDir), 'index.html')).href);
    const {message, chooseOffered} = await local.evaluate(() => ({
        message: document.getElementById('message').textContent,
        chooseOffered: !document.getElementById('picture').matches(':disabled'),
    }));
    await local.close();
    assert.ok(message.includes('python3 -m http.server --bind 127.0.0.1'), message);
    assert.equal(chooseOffered, false);
});

test('12-megapixel pictures, from being chosen to being ready to download (timing reported)', async () => {
    const big = {width: 4000, height: 3000};
    const png = writePng(directory, 'big', recipeBytes(big.width * big.height * 3, 5), big.width, big.height);
    for (const file of [picture('camera-12mp.jpg'), png]) {
        await choose(file);
        await page.waitForFunction((picture) => document.getElementById('result').dataset.picture === picture &&
                                                    document.getElementById('download').dataset.readyMs,
                                   {timeout: 120000}, chosen);
        const timing = await page.evaluate(() => ({
            ...document.getElementById('result').dataset,
            readyMs: document.getElementById('download').dataset.readyMs,
        }));
        console.log(`12-megapixel ${path.basename(file)}: ready to download ${timing.readyMs} ms after it was chosen ` +
                    `(scatterFile ${timing.scatterMs} ms, shown at ${timing.shownMs} ms)`);
    }
});
