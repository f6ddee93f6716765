// Reads "gc|sc SHORT ALIAS..." lines on stdin (see scripts/rules-properties)
// and prints rules/properties_table.h.
'use strict';
const fs = require('fs');
const lines = fs.readFileSync(0, 'utf8').split('\n').filter((l) => l.length > 0);

const binaryList = ['ASCII', 'ASCII_Hex_Digit', 'AHex', 'Alphabetic', 'Alpha', 'Any', 'Assigned',
    'Bidi_Control', 'Bidi_C', 'Bidi_Mirrored', 'Bidi_M', 'Case_Ignorable', 'CI', 'Cased',
    'Changes_When_Casefolded', 'CWCF', 'Changes_When_Casemapped', 'CWCM',
    'Changes_When_Lowercased', 'CWL', 'Changes_When_NFKC_Casefolded', 'CWKCF',
    'Changes_When_Titlecased', 'CWT', 'Changes_When_Uppercased', 'CWU', 'Dash',
    'Default_Ignorable_Code_Point', 'DI', 'Deprecated', 'Dep', 'Diacritic', 'Dia', 'Emoji',
    'Emoji_Component', 'EComp', 'Emoji_Modifier', 'EMod', 'Emoji_Modifier_Base', 'EBase',
    'Emoji_Presentation', 'EPres', 'Extended_Pictographic', 'ExtPict', 'Extender', 'Ext',
    'Grapheme_Base', 'Gr_Base', 'Grapheme_Extend', 'Gr_Ext', 'Hex_Digit', 'Hex',
    'IDS_Binary_Operator', 'IDSB', 'IDS_Trinary_Operator', 'IDST', 'ID_Continue', 'IDC',
    'ID_Start', 'IDS', 'Ideographic', 'Ideo', 'Join_Control', 'Join_C',
    'Logical_Order_Exception', 'LOE', 'Lowercase', 'Lower', 'Math', 'Noncharacter_Code_Point',
    'NChar', 'Pattern_Syntax', 'Pat_Syn', 'Pattern_White_Space', 'Pat_WS', 'Quotation_Mark',
    'QMark', 'Radical', 'Regional_Indicator', 'RI', 'Sentence_Terminal', 'STerm', 'Soft_Dotted',
    'SD', 'Terminal_Punctuation', 'Term', 'Unified_Ideograph', 'UIdeo', 'Uppercase', 'Upper',
    'Variation_Selector', 'VS', 'White_Space', 'space', 'XID_Continue', 'XIDC', 'XID_Start',
    'XIDS'];
const single = new Set(['ASCII', 'Any', 'Assigned', 'Cased', 'Dash', 'Emoji', 'Math', 'Radical']);
const binaryNames = [];
for (let i = 0; i < binaryList.length; i++) {
    if (single.has(binaryList[i]))
        binaryNames.push([binaryList[i]]);
    else {
        binaryNames.push([binaryList[i], binaryList[i + 1]]);
        i++;
    }
}

function accepts(source) {
    try {
        new RegExp(source, 'u');
        return true;
    } catch (e) {
        return false;
    }
}

// name -> { kind, pcre2 (the PCRE2 form), js (a JavaScript form of it) }
const entries = [];
const forms = new Map(); // pcre2 form -> JavaScript source
for (const line of lines) {
    const [kind, short, ...aliases] = line.split(' ');
    const names = [short, ...aliases];
    for (const written of names) {
        for (const name of new Set([written, written.toLowerCase()])) {
            if (kind === 'gc' && accepts(`\\p{gc=${name}}`)) {
                const pcre2 = short === 'LC' ? 'L&' : short;
                entries.push({kind: 'kGeneralCategory', name, pcre2});
                forms.set(pcre2, `\\p{gc=${short}}`);
            }
            if (kind === 'sc' && accepts(`\\p{sc=${name}}`)) {
                entries.push({kind: 'kScript', name, pcre2: short});
                forms.set('sc:' + short, `\\p{sc=${short}}`);
                forms.set('scx:' + short, `\\p{scx=${short}}`);
            }
        }
    }
}
// Each binary property's long name first, then its aliases.
for (const names of binaryNames) {
    for (const name of names) {
        if (accepts(`\\p{${name}}`)) {
            entries.push({kind: 'kBinary', name, pcre2: names[0]});
            forms.set(names[0], `\\p{${names[0]}}`);
        }
    }
}

// The characters case folding can reach: the cased ones and those that
// change when folded or mapped.
const reach = /[\p{Cased}\p{CWCF}\p{CWCM}]/u;
const cased = [];
for (let cp = 0; cp <= 0x10FFFF; cp++) {
    if (cp >= 0xD800 && cp <= 0xDFFF)
        continue;
    if (reach.test(String.fromCodePoint(cp)))
        cased.push(cp);
}

function ranges(list) {
    const out = [];
    for (const cp of list) {
        if (out.length > 0 && out[out.length - 1][1] === cp - 1)
            out[out.length - 1][1] = cp;
        else
            out.push([cp, cp]);
    }
    return out;
}

const extras = []; // { form, negated, ranges }
for (const [form, source] of forms) {
    for (const negated of [false, true]) {
        const s = negated ? source.replace('\\p', '\\P') : source;
        const plain = new RegExp(`^${s}$`, 'u');
        const folded = new RegExp(`^${s}$`, 'iu');
        const added = [];
        for (const cp of cased) {
            const c = String.fromCodePoint(cp);
            if (folded.test(c) && !plain.test(c))
                added.push(cp);
        }
        if (added.length > 0)
            extras.push({form, negated, ranges: ranges(added)});
    }
}

const hex = (v) => '0x' + v.toString(16).toUpperCase();
let out = '';
out += '// Written by scripts/rules-properties: do not edit.\n';
out += '//\n';
out += '// The property names JavaScript accepts in \\p{...} under the u flag, each\n';
out += '// with what PCRE2 reads for it, and for each property the characters\n';
out += '// that case-insensitive matching adds to it (kFoldedRanges, from\n';
out += '// kFoldedAdds[i].from to kFoldedAdds[i + 1].from).\n';
out += '#ifndef NUBRIK_RULES_PROPERTIES_TABLE_H\n#define NUBRIK_RULES_PROPERTIES_TABLE_H\n\n';
out += '#include <cstdint>\n\n';
out += 'enum PropertyKind { kGeneralCategory, kScript, kBinary };\n\n';
out += 'struct PropertyName {\n    const char *name;\n    PropertyKind kind;\n    const char *pcre2;\n};\n\n';
out += 'static const PropertyName kPropertyNames[] = {\n';
for (const e of entries)
    out += `    {"${e.name}", ${e.kind}, "${e.pcre2}"},\n`;
out += '};\n\n';
out += 'struct FoldedAdd {\n    const char *pcre2; // the property as PCRE2 reads it\n';
out += '    bool negated;       // for \\P\n    int32_t from;       // its first range in kFoldedRanges\n};\n\n';
out += 'static const uint32_t kFoldedRanges[][2] = {\n';
const adds = [];
let at = 0;
for (const e of extras) {
    adds.push({form: e.form, negated: e.negated, from: at});
    for (const [lo, hi] of e.ranges) {
        out += `    {${hex(lo)}, ${hex(hi)}},\n`;
        at++;
    }
}
out += '};\n\n';
out += 'static const FoldedAdd kFoldedAdds[] = {\n';
for (const a of adds)
    out += `    {"${a.form}", ${a.negated}, ${a.from}},\n`;
out += `    {nullptr, false, ${at}},\n`;
out += '};\n\n#endif\n';
process.stdout.write(out);
