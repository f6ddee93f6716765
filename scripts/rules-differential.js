// The random differential of the pattern rules against JavaScript itself
// (see scripts/rules-differential): node's RegExp with the flags u, g and
// the rule's, and nubrik-check with the rule, on random rule lines and
// texts. nubrik's cleanup around the rules (the line breaks, the break
// characters) is modelled by nubrik-check itself: JavaScript's result goes
// through nubrik-check without rules.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const {execFileSync} = require('child_process');

const [checkTool, seedText, patternsText, textsText] = process.argv.slice(2);
let seed = Number(seedText) >>> 0;
const patternCount = Number(patternsText);
const textsPerPattern = Number(textsText);

// xorshift32: the same cases for the same seed on every machine.
function random() {
    seed ^= seed << 13;
    seed >>>= 0;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    seed >>>= 0;
    return seed / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const literals = ['a', 'b', 'k', 's', 'K', 'S', '\u017F', '\u212A', '1', '_', ' ', '\u3042',
    '\u30A2', '\u6F22', '\u3001', '\u3011', '\u{1F600}', '\u00DF', '\u03A3', '\u03C3', '\u03C2',
    '\u00E9', '-', ',', '#'];
const escapes = ['\\s', '\\S', '\\d', '\\D', '\\w', '\\W', '\\n', '\\r', '\\t', '\\u2028',
    '\\u3000', '\\x41', '\\u{1F600}', '\\uD83D\\uDE00', '\\.', '\\*', '\\/', '\\$', '\\0', '\\cJ',
    '\\u0085', '\\uFEFF', '\\u180E', '\\v', '\\f', '\\uD842', '\\uDE00', '[\\uD842]',
    '[\\uD800-\\uDFFF]', '[^\\uD842]'];
const properties = ['\\p{Han}', '\\p{Hiragana}', '\\p{Katakana}', '\\p{Script=Han}',
    '\\p{sc=Hira}', '\\p{scx=Kana}', '\\p{Script_Extensions=Hani}', '\\p{L}', '\\p{Lu}',
    '\\p{Ll}', '\\P{Lu}', '\\P{Ll}', '\\p{Lt}', '\\p{Letter}', '\\p{Lowercase_Letter}',
    '\\p{General_Category=Letter}', '\\p{gc=Lu}', '\\p{Assigned}', '\\p{Any}', '\\p{ASCII}',
    '\\P{ASCII}', '\\p{Nd}', '\\p{Alphabetic}', '\\p{White_Space}', '\\p{P}', '\\p{Punctuation}',
    '\\p{Uppercase}', '\\p{Lowercase}', '\\p{Cased}', '\\p{LC}', '\\p{So}', '\\P{L}',
    '\\p{Greek}', '\\p{Latin}', '\\p{Common}'];
const classes = ['[abc]', '[^a-z]', '[\\s]', '[\\S]', '[^\\s]', '[^\\p{L}\\D]', '[^\\W]',
    '[^\\p{L}\\W]', '[]', '[^]', '[\\p{Lu}]', '[^\\p{Lu}]', '[\\P{Lu}]', '[a-z]', '[K-S]',
    '[\\w-]', '[\\d\\s]', '[^\\d\\s]', '[\\u3000-\\u30FF]', '[\\u{1F600}a]', '[^\\u{1F600}]',
    '[\\b]', '[\\-]', '[.]', '[\\]]', '[^\\p{Ll}\\p{Lu}]', '[\\p{Han}\\p{Hiragana}]', '[^\\P{Ll}]',
    '[\\W\\d]', '[^\\w\\p{Lu}]', '[ſK]'];
// What JavaScript refuses under u, and what PCRE2 alone would accept.
const refused = ['a++', '(?>a)', '(?i)a', '(?#c)', '(?P<n>a)', '(?R)', '(*ACCEPT)', '\\Qa\\E',
    '[[:alpha:]]', '\\A', '\\z', '\\Z', '\\K', '\\R', '\\h', '\\e', '\\y', ']', '{', '}', 'a{',
    'a{1', '(?=a)*', '(?!a)+', '(?<=a)?', '\\00', '\\01', '\\x4', '\\u12', '\\c1', '\\c',
    '\\k<x>', '\\2', '[z-a]', '[\\d-z]', '\\-', '(?<a>x)(?<a>y)', '\\p{Nonsense}', '\\p{han}',
    '\\p{Script=Letter}', '\\p{L', '\\u{110000}', '\\N', '\\g1', 'a{2,1}', '(', ')', '[a',
    '\\p{IsLatin}', '(?<1a>x)', '^*', '$+', '\\b*', 'a|*'];
const accepted = ['(?<$x>a)', '(?<_>a)', '(?<\u540D\u524D>a)',
    '(?<averyveryveryverylonggroupnamepastthirtytwocharacters>a)', '(?<\\u0061b>a)',
    '\\u{61}', '\\u{0}', 'a{0}', 'a{,2}'.replace(',', '1,'), '(?:)', '()', 'a|', '|b'];

function atom(depth) {
    const r = random();
    if (r < 0.25)
        return pick(literals);
    if (r < 0.4)
        return pick(escapes);
    if (r < 0.52)
        return pick(properties);
    if (r < 0.64)
        return pick(classes);
    if (r < 0.68)
        return '.';
    if (r < 0.74 && depth < 2) {
        const inner = sequence(depth + 1);
        return pick(['(' + inner + ')', '(?:' + inner + ')', '(?<g' + depth + '>' + inner + ')',
            '(' + inner + '|' + sequence(depth + 1) + ')']);
    }
    if (r < 0.78 && depth < 2)
        return pick(['(?=', '(?!']) + sequence(depth + 1) + ')';
    if (r < 0.8)
        return pick(['(?<=a)', '(?<!b)', '(?<=\\w)', '(?<!\\s)']);
    if (r < 0.86)
        return pick(['^', '$', '\\b', '\\B']);
    if (r < 0.88)
        return pick(accepted);
    return pick(literals);
}

function quantifier() {
    const r = random();
    if (r < 0.7)
        return '';
    return pick(['*', '+', '?', '{0,2}', '{2}', '{1,}', '*?', '+?', '??', '{0,1}?']);
}

function sequence(depth) {
    const count = 1 + Math.floor(random() * 3);
    let s = '';
    for (let k = 0; k < count; k++) {
        const a = atom(depth);
        s += a;
        if (!/^(\^|\$|\\b|\\B|\(\?[=!<])/.test(a))
            s += quantifier();
    }
    return s;
}

function pattern() {
    if (random() < 0.08) {
        const bad = pick(refused);
        return random() < 0.5 ? bad : sequence(0) + bad;
    }
    let s = sequence(0);
    if (random() < 0.15)
        s += '|' + sequence(0);
    if (s.includes('\\k<') === false && random() < 0.05 && /\(/.test(s))
        s += '\\1';
    return s;
}

const textUnits = ['a', 'b', 'k', 's', 'K', 'S', '\u017F', '\u212A', '\u00DF', '\u1E9E', '\u03A3',
    '\u03C3', '\u03C2', '1', '_', ' ', '\n', '\r', '\r\n', '\u2028', '\u2029', '\u0085', '\u180E',
    '\uFEFF', '\u3000', '\u3042', '\u30A2', '\u30FC', '\u6F22', '\u3001', '\u3002', '\u3011',
    '\u300A', '\u{1F600}', '\u00E9', '\u00C9', '\u0130', '\u0131', '\t', 'A', 'Z', '9', '\uFF11',
    '\u0345', '\u01C5', ',', '-', '\uD842', '\uDE00'];

function text() {
    const count = 1 + Math.floor(random() * 9); // an empty text is no piece at all
    let s = '';
    for (let k = 0; k < count; k++)
        s += pick(textUnits);
    return s;
}

const replacements = ['_', '', '[$&]', '$1', '<$1>', '$<g0>', '$$', 'x\\ny', '$`', "$'", '-'];

// The rule line's replacement as JavaScript's replacement string: \n is
// CR LF, \/ and \\ are / and \.
function jsReplacement(written) {
    return written.replace(/\\(n|\/|\\)/g, (m, c) => (c === 'n' ? '\r\n' : c));
}

// A text in --escapes form: \r \n \\ and \uXXXX for what a line cannot hold.
function escaped(s) {
    let out = '';
    for (const c of s) {
        const u = c.codePointAt(0);
        if (c === '\\')
            out += '\\\\';
        else if (c === '\r')
            out += '\\r';
        else if (c === '\n')
            out += '\\n';
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u === 0x2028 || u === 0x2029 ||
                 u === 0xFEFF || u === 0x180E || (u >= 0xD800 && u <= 0xDFFF))
            out += '\\u' + u.toString(16).padStart(4, '0');
        else
            out += c;
    }
    return out;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rules-differential-'));
function runCheck(cfgLines, texts) {
    const cfg = path.join(dir, 'nubrik.cfg');
    fs.writeFileSync(cfg, '\uFEFF;nubrik: repeated-texts\n' + cfgLines.join('\n') + '\n');
    const input = path.join(dir, 'texts.txt');
    fs.writeFileSync(input, texts.map(escaped).join('\n') + '\n');
    let stdout = '';
    let stderr = '';
    try {
        stdout = execFileSync(checkTool, ['--cfg', cfg, '--escapes', input],
                              {encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe']});
    } catch (e) {
        stdout = e.stdout;
        stderr = e.stderr;
    }
    const lines = stdout.split('\n');
    lines.pop();
    return {lines, stderr};
}

// Differences written in README.txt's Patterns: a lookbehind of variable
// length is an error in PCRE2 10.42.
function documented(source) {
    return /\(\?<[=!][^)]*[*+?{|]/.test(source);
}

// A capturing group repeated with a minimum (+, {1,}) that can match
// nothing: PCRE2 cannot give a copy of it the same number, so its
// repetitions past the minimum may match nothing (README.txt's Patterns).
function repeatedEmptyGroup(source) {
    for (let k = 0; k < source.length; k++) {
        if (source[k] === '\\') {
            k++;
            continue;
        }
        if (source[k] === '[') {
            while (k < source.length && source[k] !== ']')
                k += source[k] === '\\' ? 2 : 1;
            continue;
        }
        if (source[k] !== '(' || (source[k + 1] === '?' && source[k + 2] !== '<') ||
            source[k + 3] === '=' || source[k + 3] === '!')
            continue;
        let depth = 0;
        let end = k;
        for (; end < source.length; end++) {
            if (source[end] === '\\') {
                end++;
                continue;
            }
            if (source[end] === '[') {
                while (end < source.length && source[end] !== ']')
                    end += source[end] === '\\' ? 2 : 1;
                continue;
            }
            if (source[end] === '(')
                depth++;
            else if (source[end] === ')' && --depth === 0)
                break;
        }
        const after = source.slice(end + 1);
        if (!/^(\+|\{[1-9]\d*,\d*\})/.test(after))
            continue;
        try {
            if (new RegExp('^' + source.slice(k, end + 1) + '$', 'u').test(''))
                return true;
        } catch (e) {
            return true;
        }
    }
    return false;
}

// nubrik reads a lone script name (\p{Han}) as Script=; JavaScript refuses
// it. Whether the pattern is one JavaScript accepts with Script= written.
function acceptedWithScript(source, flags) {
    const written = source.replace(/\\([pP])\{([A-Za-z_]+)\}/g, (m, p, name) => {
        try {
            new RegExp(`\\p{${name}}`, 'u');
            return m;
        } catch (e) {
            return `\\${p}{Script=${name}}`;
        }
    });
    if (written === source)
        return false;
    try {
        new RegExp(written, 'gu' + flags);
        return true;
    } catch (e) {
        return false;
    }
}

const cases = [];
const disagreements = [];
let patterns = 0;
let refusedBoth = 0;
let extensions = 0;
let splitPairs = 0;
let emptyGroups = 0;
for (let k = 0; k < patternCount; k++) {
    const source = pattern();
    if (source.includes('/') && !source.includes('\\/'))
        continue;
    const flags = (random() < 0.3 ? 'i' : '') + (random() < 0.25 ? 'm' : '') +
                  (random() < 0.15 ? 's' : '');
    const action = pick(['remove', 'replace', 'replace', 'drop']);
    const replacement = action === 'replace' ? pick(replacements) : '';
    const line = ';nubrik: ' + action + ' /' + source + '/' +
                 (action === 'replace' ? replacement + '/' : '') + flags;
    let re = null;
    let jsError = '';
    try {
        re = new RegExp(source, 'gu' + flags);
    } catch (e) {
        jsError = e.message;
    }
    const texts = [];
    for (let t = 0; t < textsPerPattern; t++)
        texts.push(text());
    const got = runCheck([line], texts);
    const loaded = !/line 2:/.test(got.stderr);
    patterns++;
    if (re === null && acceptedWithScript(source, flags)) {
        re = new RegExp(source.replace(/\\([pP])\{(Han|Hiragana|Katakana|Greek|Latin|Common)\}/g,
                                       '\\$1{Script=$2}'), 'gu' + flags);
        extensions++;
    }
    if (re === null) {
        if (loaded)
            disagreements.push(`${line}\n  JavaScript refuses it (${jsError}); nubrik loads it`);
        else
            refusedBoth++;
        continue;
    }
    if (!loaded) {
        if (!documented(source))
            disagreements.push(`${line}\n  JavaScript accepts it; nubrik: ${got.stderr.split('\n')[0]}`);
        continue;
    }
    if (repeatedEmptyGroup(source)) {
        emptyGroups++;
        continue;
    }
    for (let t = 0; t < texts.length; t++) {
        let out;
        if (action === 'drop')
            out = specMatches(re, texts[t]) ? null : texts[t];
        else
            out = specReplace(re, texts[t], action === 'remove' ? '' : jsReplacement(replacement));
        re.lastIndex = 0;
        // node's own replace, where stepping over a whole surrogate pair
        // after an empty match gives another result: counted.
        const own = action === 'drop'
                        ? (re.test(texts[t]) ? null : texts[t])
                        : texts[t].replace(re, action === 'remove' ? '' : jsReplacement(replacement));
        if (own !== out)
            splitPairs++;
        re.lastIndex = 0;
        cases.push({line, text: texts[t], js: out, nubrik: got.lines[t]});
    }
}

// String.prototype.replace with a global RegExp, stepping over a whole
// surrogate pair after an empty match under u: V8 finds an empty match inside a surrogate pair after a failed
// lookbehind or \\B, which AdvanceStringIndex never reaches under u; such a
// match is stepped over here.
function specReplace(re, s, replacement) {
    const inPair = (i) => i > 0 && i < s.length && /[\uD800-\uDBFF]/.test(s[i - 1]) &&
                          /[\uDC00-\uDFFF]/.test(s[i]);
    let out = '';
    let copied = 0;
    re.lastIndex = 0;
    for (;;) {
        const m = re.exec(s);
        if (m === null)
            break;
        if (inPair(m.index)) {
            re.lastIndex = m.index + 1;
            continue;
        }
        out += s.slice(copied, m.index) + expand(replacement, m, s);
        copied = m.index + m[0].length;
        if (m[0].length === 0)
            re.lastIndex = m.index + (s.codePointAt(m.index) > 0xFFFF ? 2 : 1);
        if (re.lastIndex > s.length)
            break;
    }
    re.lastIndex = 0;
    return out + s.slice(copied);
}

// Whether the RegExp matches anywhere, stepping over whole surrogate pairs.
function specMatches(re, s) {
    let found = false;
    re.lastIndex = 0;
    for (;;) {
        const m = re.exec(s);
        if (m === null)
            break;
        const i = m.index;
        if (i > 0 && i < s.length && /[\uD800-\uDBFF]/.test(s[i - 1]) && /[\uDC00-\uDFFF]/.test(s[i])) {
            re.lastIndex = i + 1;
            continue;
        }
        found = true;
        break;
    }
    re.lastIndex = 0;
    return found;
}

// A replacement string's $ forms for one match, as GetSubstitution reads
// them.
function expand(r, m, s) {
    let out = '';
    const groups = m.length - 1;
    for (let j = 0; j < r.length; j++) {
        const c = r[j];
        const d = r[j + 1];
        if (c !== '$' || d === undefined) {
            out += c;
        } else if (d === '$') {
            out += '$';
            j++;
        } else if (d === '&') {
            out += m[0];
            j++;
        } else if (d === '`') {
            out += s.slice(0, m.index);
            j++;
        } else if (d === "'") {
            out += s.slice(m.index + m[0].length);
            j++;
        } else if (d >= '0' && d <= '9') {
            const two = /[0-9]/.test(r[j + 2] || '') ? Number(d + r[j + 2]) : 0;
            if (two >= 1 && two <= groups) {
                out += m[two] === undefined ? '' : m[two];
                j += 2;
            } else if (Number(d) >= 1 && Number(d) <= groups) {
                out += m[Number(d)] === undefined ? '' : m[Number(d)];
                j++;
            } else {
                out += c;
            }
        } else if (d === '<' && m.groups !== undefined) {
            const close = r.indexOf('>', j + 2);
            if (close < 0) {
                out += c;
            } else {
                const v = m.groups[r.slice(j + 2, close)];
                out += v === undefined ? '' : v;
                j = close;
            }
        } else {
            out += c;
        }
    }
    return out;
}

function loneHalves(s) {
    const m = s.match(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g);
    return m === null ? 0 : m.length;
}

// JavaScript's results through nubrik's cleanup without rules.
const kept = cases.filter((c) => c.js !== null);
const modelled = runCheck([], kept.map((c) => c.js));
let at = 0;
for (const c of cases) {
    const expect = c.js === null ? '' : modelled.lines[at++];
    if (expect !== c.nubrik)
        disagreements.push(`${c.line}\n  on ${JSON.stringify(c.text)}: JavaScript ${
            JSON.stringify(expect)}, nubrik ${JSON.stringify(c.nubrik)}`);
}
fs.rmSync(dir, {recursive: true, force: true});
for (const d of disagreements)
    console.log(d);
console.log(`seed ${seedText}: ${patterns} rule lines (${refusedBoth} refused by both, ${
    extensions} with a lone script name, ${emptyGroups} with a repeated group that may match nothing, left out), ${cases.length} texts (${
    splitPairs} where node's own replace splits a surrogate pair and the whole pair's stepping is taken), ${disagreements.length} disagreements`);
process.exit(disagreements.length === 0 ? 0 : 1);
