// Reads an MP3+G zip the way the browser player of the npm package cdgplayer does (JSZip, then the
// MP3's tags with jsmediatags) and prints "title|artist|cdg bytes", or "fail: why".
// Usage: node zipnode.cjs NODE_MODULES FILE.zip
const fs = require('node:fs')
const os = require('node:os')
const path = require('node:path')
const [, , mods, file] = process.argv
const JSZip = require(path.join(mods, 'jszip'))
const jsmediatags = require(path.join(mods, 'jsmediatags'))

JSZip.loadAsync(fs.readFileSync(file)).then(async (zip) => {
  const names = Object.keys(zip.files)
  const mp3 = names.find((n) => n.toLowerCase().endsWith('.mp3'))
  const cdg = names.find((n) => n.toLowerCase().endsWith('.cdg'))
  if (!mp3 || !cdg) throw new Error('no mp3 and cdg pair')
  const tmp = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zipnode')), 'a.mp3')
  fs.writeFileSync(tmp, await zip.file(mp3).async('nodebuffer'))
  const cdgbytes = (await zip.file(cdg).async('nodebuffer')).length
  jsmediatags.read(tmp, {
    onSuccess: (t) => {
      console.log(`${t.tags.title}|${t.tags.artist}|${cdgbytes}`)
      fs.rmSync(path.dirname(tmp), { recursive: true })
    },
    onError: (e) => {
      console.log(`fail: ${e.type} ${e.info}`)
      fs.rmSync(path.dirname(tmp), { recursive: true })
    }
  })
}).catch((e) => console.log(`fail: ${e.message}`))
